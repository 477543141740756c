// The keyboard shortcuts, Ctrl + wheel zoom and context menu of a writing program's window: reload,
// zoom, print, back and forward, find, full screen and close; no developer items in the page's
// menu.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/zoom.h"

namespace corvelle::shell {

// What the keys ask of the window around the web view. Every member is set.
struct WindowKeyActions {
  std::function<void()> find;                   // Ctrl+F
  std::function<void(bool forward)> findAgain;  // F3, Ctrl+G (Shift: backwards)
  std::function<void()> toggleFullscreen;       // F11
  std::function<bool()> leaveFullscreen;        // Escape; false when not full screen
  std::function<void()> close;                  // Ctrl+W, Ctrl+Q: as the close button
};

class WindowInput {
 public:
  WindowInput(WebKitWebView* webView, WindowKeyActions actions);
  ~WindowInput();
  WindowInput(const WindowInput&) = delete;
  WindowInput& operator=(const WindowInput&) = delete;

 private:
  enum class Shortcut {
    none,
    reload,
    reloadFromServer,
    zoomIn,
    zoomOut,
    zoomReset,
    print,
    back,
    forward,
    find,
    findNext,
    findPrevious,
    fullscreen,
    escape,
    close
  };
  static Shortcut shortcutOf(const GdkEventKey* event);

  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onKeyPressBeforePage(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onWindowKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult*, gpointer self);

  // TRUE when the key is used up.
  gboolean act(Shortcut shortcut);
  void zoom(ZoomCommand command);
  void print();

  GObjectPtr<WebKitWebView> webView_;
  GObjectPtr<GtkWidget> window_;  // the toplevel, for keys its other widgets leave alone
  GObjectPtr<WebKitPrintOperation>
      printing_;  // kept until the next print: a job outlives its dialog
  WheelZoom wheel_;
  WindowKeyActions actions_;
};

}  // namespace corvelle::shell
