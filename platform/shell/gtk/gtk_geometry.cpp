// The GTK window's geometry: what it reports of its place, size and states, in physical pixels
// (GTK's logical units times the widget's scale factor), the commands that change them, and the
// windowing system's notices of a move, a resize or a new state.
#include "platform/shell/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

// After GTK's own headers, which say whether this GDK has a Wayland backend.
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/shell/app_core.h"

namespace corvelle::shell {
namespace {

// Logical (GTK) units to physical pixels and back. Physical values are rounded so that a value
// read back after setting it is the value that was set.
int32_t toPhysical(int logical, int scale) {
  return static_cast<int32_t>(logical) * scale;
}
int toLogical(int64_t physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

int GtkShellWindow::scale() const {
  int factor = window_ != nullptr ? gtk_widget_get_scale_factor(window_) : 1;
  return factor > 0 ? factor : 1;
}

// The state the windowing system gave the window last. On Wayland a state comes with the size in
// one configure, and the toolkit reports the new size before the state-change signal: a handler
// of that resize must see the window as maximized already, or the maximized size would count as
// the normal one. The toplevel's own state is current at every configure.
GdkWindowState GtkShellWindow::windowState() const {
  GdkWindow* gdkWindow = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
  if (gdkWindow == nullptr) {
    // Not shown yet: what the window has asked for.
    return gtk_window_is_maximized(GTK_WINDOW(window_))
               ? GdkWindowState(state_ | GDK_WINDOW_STATE_MAXIMIZED)
               : state_;
  }
  return gdk_window_get_state(gdkWindow);
}

// ---- queries ----

Result<PhysicalSize> GtkShellWindow::innerSize() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return PhysicalSize{static_cast<uint32_t>(std::max(0, width * scale())),
                      static_cast<uint32_t>(std::max(0, height * scale()))};
}

Result<PhysicalSize> GtkShellWindow::outerSize() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (gdkWindow == nullptr) {
    return innerSize();
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdkWindow, &frame);
  return PhysicalSize{static_cast<uint32_t>(std::max(0, frame.width * scale())),
                      static_cast<uint32_t>(std::max(0, frame.height * scale()))};
}

Result<PhysicalPosition> GtkShellWindow::outerPosition() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return PhysicalPosition{toPhysical(x, scale()), toPhysical(y, scale())};
}

Result<bool> GtkShellWindow::isMaximized() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return (windowState() & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

// Wayland keeps a window's place from its client: what GTK reports there is a constant, and a
// move request does nothing.
bool GtkShellWindow::positionIsKnown() const {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = window_ != nullptr ? gtk_widget_get_display(window_) : nullptr;
  if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
    return false;
  }
#endif
  return true;
}

Result<bool> GtkShellWindow::isMinimized() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return (windowState() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkShellWindow::isVisible() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<bool> GtkShellWindow::isDecorated() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_)));
}

Result<bool> GtkShellWindow::isFullscreen() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return (windowState() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<double> GtkShellWindow::scaleFactor() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return static_cast<double>(scale());
}

Result<std::string> GtkShellWindow::title() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  const char* text = gtk_window_get_title(GTK_WINDOW(window_));
  return std::string(text != nullptr ? text : "");
}

Result<std::vector<Monitor>> GtkShellWindow::availableMonitors() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (display == nullptr) {
    return makeError("no display");
  }
  std::vector<Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    if (monitor == nullptr) {
      continue;
    }
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    monitors.push_back(Monitor{model != nullptr ? model : "",
                               {toPhysical(geometry.x, factor), toPhysical(geometry.y, factor)},
                               {static_cast<uint32_t>(std::max(0, geometry.width * factor)),
                                static_cast<uint32_t>(std::max(0, geometry.height * factor))},
                               static_cast<double>(factor)});
  }
  return monitors;
}

// ---- commands ----

Status GtkShellWindow::setOuterPosition(PhysicalPosition position) {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_window_move(GTK_WINDOW(window_), toLogical(position.x, scale()),
                  toLogical(position.y, scale()));
  return Status::success();
}

Status GtkShellWindow::setInnerSize(PhysicalSize size) {
  if (Status status = alive(); !status) {
    return status;
  }
  // GTK refuses sizes below one unit; a zero size keeps the smallest window GTK allows.
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, toLogical(size.width, scale())),
                    std::max(1, toLogical(size.height, scale())));
  return Status::success();
}

Status GtkShellWindow::setDecorations(bool decorated) {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
  return Status::success();
}

Status GtkShellWindow::maximize() {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_window_maximize(GTK_WINDOW(window_));
  return Status::success();
}

Status GtkShellWindow::setFullscreen(bool fullscreen) {
  if (Status status = alive(); !status) {
    return status;
  }
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  return Status::success();
}

Status GtkShellWindow::show() {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_widget_show(window_);
  return Status::success();
}

Status GtkShellWindow::setFocus() {
  if (Status status = alive(); !status) {
    return status;
  }
  // With the desktop's token from the start that asked for the window, the desktop lets it take
  // the focus rather than only flagging it (on X11 the token carries the time of the user's
  // action, on Wayland it is the activation token).
  if (auto token = core_.takeActivationToken()) {
    gtk_window_set_startup_id(GTK_WINDOW(window_), token->c_str());
  }
  gtk_window_present(GTK_WINDOW(window_));
  if (webView_ != nullptr) {
    gtk_widget_grab_focus(GTK_WIDGET(webView_));
  }
  return Status::success();
}

Status GtkShellWindow::unminimize() {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_window_deiconify(GTK_WINDOW(window_));
  return Status::success();
}

// ---- window signals ----

gboolean GtkShellWindow::onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // A window that is going is taken off the screen for its page's unload; where the window
  // manager puts it then is no place of the user's.
  if (self->closing_ == Closing::unloading) {
    return FALSE;
  }
  auto position = self->outerPosition();
  auto size = self->innerSize();
  if (!position || !size) {
    return FALSE;
  }
  // A window manager that frames the window rearranges frame and window in several steps and
  // then says where the window ended up with a synthetic notification (ICCCM 4.1.5). Between
  // the steps the window's place and the frame extents it publishes do not match, and the outer
  // position read from them is one the window never had (openbox, maximizing a window at
  // (100,80), shows (-1,-1) or (99,79) on the way to (0,0)); recorded as a move, that would
  // become the place to return to. Once such a manager has spoken, only its notifications move
  // the window.
  if (event->send_event) {
    self->framedByManager_ = true;
  }
  const bool positionSettled = event->send_event || !self->framedByManager_;
  if (auto moved = positionSettled ? self->geometryReports_.moveTo(*position) : std::nullopt) {
    self->emit(*moved);
  }
  if (auto resized = self->geometryReports_.resizeTo(*size)) {
    self->emit(*resized);
  }
  return FALSE;
}

gboolean GtkShellWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->closing_ != Closing::unloading) {
    self->state_ = event->new_window_state;
  }
  return FALSE;
}

}  // namespace corvelle::shell
