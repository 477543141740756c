// The keyboard shortcuts, Ctrl + wheel zoom and context menu of a writing program's window: reload,
// zoom, print, back and forward; no developer items in the page's menu.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/zoom.h"

namespace corvelle::shell {

class WindowInput {
 public:
  explicit WindowInput(WebKitWebView* webView);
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
    forward
  };
  static Shortcut shortcutOf(const GdkEventKey* event);

  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onKeyPressBeforePage(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult*, gpointer self);

  // TRUE when the key is used up.
  gboolean act(Shortcut shortcut);
  void zoom(ZoomCommand command);
  void print();

  GObjectPtr<WebKitWebView> webView_;
  GObjectPtr<WebKitPrintOperation>
      printing_;  // kept until the next print: a job outlives its dialog
  WheelZoom wheel_;
};

}  // namespace corvelle::shell
