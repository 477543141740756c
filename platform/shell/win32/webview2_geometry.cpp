// The WebView2 window's geometry: what it reports of its place, size and states, and the
// commands that change them.
#include <shellscalingapi.h>

#include <algorithm>
#include <vector>

#include "platform/process/win32/wide_text.h"
#include "platform/shell/app_core.h"
#include "platform/shell/win32/webview2_window.h"
#include "platform/shell/win32/webview2_window_metrics.h"

namespace corvelle::shell {
namespace {

BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* monitors = reinterpret_cast<std::vector<Monitor>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) {
    return TRUE;
  }
  UINT dpiX = kDefaultDpi;
  UINT dpiY = kDefaultDpi;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) {
    dpiX = kDefaultDpi;
  }
  const RECT& area = info.rcMonitor;
  monitors->push_back(Monitor{win32::toUtf8(info.szDevice),
                              {area.left, area.top},
                              {extent(area.left, area.right), extent(area.top, area.bottom)},
                              static_cast<double>(dpiX) / kDefaultDpi});
  return TRUE;
}

}  // namespace

// ---- queries ----

Result<PhysicalSize> WebView2Window::innerSize() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  RECT client{};
  if (!GetClientRect(hwnd_, &client)) {
    return windowsError("the window's size is unknown");
  }
  return PhysicalSize{extent(client.left, client.right), extent(client.top, client.bottom)};
}

Result<PhysicalSize> WebView2Window::outerSize() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  RECT outer{};
  if (!GetWindowRect(hwnd_, &outer)) {
    return windowsError("the window's size is unknown");
  }
  return PhysicalSize{extent(outer.left, outer.right), extent(outer.top, outer.bottom)};
}

Result<PhysicalPosition> WebView2Window::outerPosition() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  RECT outer{};
  if (!GetWindowRect(hwnd_, &outer)) {
    return windowsError("the window's position is unknown");
  }
  return PhysicalPosition{outer.left, outer.top};
}

Result<bool> WebView2Window::isMaximized() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return IsZoomed(hwnd_) != FALSE;
}

Result<bool> WebView2Window::isMinimized() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return IsIconic(hwnd_) != FALSE;
}

Result<bool> WebView2Window::isVisible() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return IsWindowVisible(hwnd_) != FALSE;
}

Result<bool> WebView2Window::isDecorated() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return decorated_;
}

Result<bool> WebView2Window::isFullscreen() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return fullscreen_;
}

Result<double> WebView2Window::scaleFactor() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return static_cast<double>(dpi()) / kDefaultDpi;
}

Result<std::string> WebView2Window::title() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  const int length = GetWindowTextLengthW(hwnd_);
  std::wstring text(static_cast<size_t>(std::max(0, length)) + 1, L'\0');
  const int copied = GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(std::max(0, copied)));
  return win32::toUtf8(text);
}

Result<std::vector<Monitor>> WebView2Window::availableMonitors() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  std::vector<Monitor> monitors;
  if (!EnumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&monitors))) {
    return windowsError("the monitors could not be listed");
  }
  return monitors;
}

// ---- commands ----

Status WebView2Window::setOuterPosition(PhysicalPosition position) {
  if (Status status = alive(); !status) {
    return status;
  }
  if (!SetWindowPos(hwnd_, nullptr, position.x, position.y, 0, 0,
                    SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return windowsError("the window could not be moved");
  }
  return Status::success();
}

Status WebView2Window::setInnerSize(PhysicalSize size) {
  if (Status status = alive(); !status) {
    return status;
  }
  // Win32 takes signed sizes: anything beyond that range is no size a screen has.
  constexpr uint32_t kLargest = 1u << 30;
  const RECT outer = outerRectFor(hwnd_, static_cast<LONG>(std::min(size.width, kLargest)),
                                  static_cast<LONG>(std::min(size.height, kLargest)), dpi());
  if (!SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return windowsError("the window could not be resized");
  }
  return Status::success();
}

Status WebView2Window::setDecorations(bool decorated) {
  if (Status status = alive(); !status) {
    return status;
  }
  decorated_ = decorated;
  if (fullscreen_) {
    return Status::success();  // applied when the window leaves full screen
  }
  LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  style = decorated ? (style | kFramedStyle) : (style & ~kFramedStyle);
  SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return Status::success();
}

Status WebView2Window::maximize() {
  if (Status status = alive(); !status) {
    return status;
  }
  ShowWindow(hwnd_, SW_MAXIMIZE);
  return Status::success();
}

Status WebView2Window::setFullscreen(bool fullscreen) {
  if (Status status = alive(); !status) {
    return status;
  }
  if (fullscreen == fullscreen_) {
    return Status::success();
  }
  if (fullscreen) {
    // Borderless over the whole monitor the window is on; the frame and place come back after.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    savedPlacement_.length = sizeof(savedPlacement_);
    if (!GetWindowPlacement(hwnd_, &savedPlacement_) ||
        !GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) {
      return windowsError("the window could not go full screen");
    }
    savedStyle_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, (savedStyle_ & ~(kFramedStyle | WS_OVERLAPPEDWINDOW)));
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(hwnd_, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    fullscreen_ = true;
    return Status::success();
  }
  LONG_PTR style = savedStyle_;
  style = decorated_ ? (style | kFramedStyle) : (style & ~kFramedStyle);
  SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
  SetWindowPlacement(hwnd_, &savedPlacement_);
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  fullscreen_ = false;
  return Status::success();
}

Status WebView2Window::show() {
  if (Status status = alive(); !status) {
    return status;
  }
  if (!IsWindowVisible(hwnd_)) {
    ShowWindow(hwnd_, SW_SHOW);
  }
  return Status::success();
}

Status WebView2Window::setFocus() {
  if (Status status = alive(); !status) {
    return status;
  }
  // The desktop's activation token is a GTK matter; Windows lets a process that was just
  // started by the user's action, or that the forwarding copy allowed, take the foreground.
  (void)core_.takeActivationToken();
  if (IsIconic(hwnd_)) {
    ShowWindow(hwnd_, SW_RESTORE);
  } else if (!IsWindowVisible(hwnd_)) {
    ShowWindow(hwnd_, SW_SHOW);
  }
  SetForegroundWindow(hwnd_);
  if (controller_) {
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  return Status::success();
}

Status WebView2Window::unminimize() {
  if (Status status = alive(); !status) {
    return status;
  }
  if (IsIconic(hwnd_)) {
    ShowWindow(hwnd_, SW_RESTORE);
  }
  return Status::success();
}

}  // namespace corvelle::shell
