// Find in the page: a small bar over the top right corner of the web view, in the program's own
// look, that searches with the engine's find controller as the user types (case-insensitive,
// wrapping), highlights every match and says "N of M" or "No results". Enter and Shift+Enter,
// F3 and Ctrl+G (with Shift: backwards) step through the matches; Escape closes the bar and gives
// the page its focus and selection back as they were when the bar opened.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <string>

#include "platform/shell/find_count.h"
#include "platform/shell/gtk/gobject_ptr.h"

namespace corvelle::shell {

class FindBar {
 public:
  explicit FindBar(WebKitWebView* webView);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // The bar's widget, to lay over the web view; hidden until the bar opens.
  GtkWidget* widget() const { return frame_; }

  // Shows the bar with the keyboard in its field, the last search word selected.
  void open();
  // The next or previous match; opens the bar when there is no search word yet.
  void step(bool forward);
  void close();
  bool isOpen() const;

 private:
  void search();
  void showCount();
  void rememberPageFocus();
  void restorePageFocus();

  static void onChanged(GtkEditable*, gpointer self);
  static void onActivate(GtkEntry*, gpointer self);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static void onFound(WebKitFindController*, guint count, gpointer self);
  static void onNotFound(WebKitFindController*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  GObjectPtr<WebKitWebView> webView_;
  WebKitFindController* finder_ = nullptr;  // the web view's
  GtkWidget* frame_ = nullptr;              // owned by the widget tree it is added to
  GtkWidget* entry_ = nullptr;
  GtkWidget* count_ = nullptr;
  std::array<GObjectPtr<GtkWidget>, 3> held_;
  FindCount matches_;
  bool focusRemembered_ = false;
};

}  // namespace corvelle::shell
