// The web view goes off screen while the built-in start page leads on to the app page (see
// start_page_hold.h). It keeps its place and size in the window and is only unmapped, so the
// engine neither paints the start page nor hands the program's main thread a picture of it to
// copy, the start page's move to the app page goes at once, and the app page comes in at the
// view's size.
#include "platform/shell/gtk/gtk_window.h"

namespace corvelle::shell {

void GtkShellWindow::startHoldBound() {
  if (!startPageHold_.pending()) {
    return;
  }
  stopTimer(holdTimer_);
  holdTimer_ = g_timeout_add(
      kStartPageHoldMilliseconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->holdTimer_ = 0;
        self->stepHold(HoldEvent::timedOut, webkit_web_view_get_uri(self->webView_));
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShellWindow::stepHold(HoldEvent event, const char* uri) {
  switch (startPageHold_.on(event, uri != nullptr ? uri : "")) {
    case HoldStep::keep:
      if (!startPageHold_.pending()) {
        stopTimer(holdTimer_);
      }
      return;
    case HoldStep::hide:
      if (webView_ != nullptr) {
        gtk_widget_set_child_visible(GTK_WIDGET(webView_), FALSE);
      }
      return;
    case HoldStep::settle:
      // The settling moment replaces the bound: the start page is there and will show itself.
      stopTimer(holdTimer_);
      holdTimer_ = g_timeout_add(
          kStartPageSettleMilliseconds,
          [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkShellWindow*>(data);
            self->holdTimer_ = 0;
            self->stepHold(HoldEvent::settled, webkit_web_view_get_uri(self->webView_));
            return G_SOURCE_REMOVE;
          },
          this);
      return;
    case HoldStep::release:
      releaseHold();
      return;
  }
}

void GtkShellWindow::releaseHold() {
  stopTimer(holdTimer_);
  if (webView_ == nullptr) {
    return;
  }
  GtkWidget* view = GTK_WIDGET(webView_);
  gtk_widget_set_child_visible(view, TRUE);
  // The writer's keys go to the page, unless something else of the window has taken them
  // meanwhile (the find bar).
  if (window_ != nullptr && gtk_window_get_focus(GTK_WINDOW(window_)) == nullptr) {
    gtk_widget_grab_focus(view);
  }
}

}  // namespace corvelle::shell
