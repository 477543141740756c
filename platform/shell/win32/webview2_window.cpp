#include "platform/shell/win32/webview2_window.h"

#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>

#include "platform/base/url.h"
#include "platform/process/win32/wide_text.h"
#include "platform/shell/app_core.h"
#include "platform/shell/win32/orderly_end.h"
#include "platform/shell/win32/webview2_find_bar.h"

namespace corvelle::shell {
namespace {

constexpr UINT kDefaultDpi = 96;
constexpr LONG_PTR kFramedStyle =
    WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

Error gone() {
  return makeError("the window has been closed");
}

Error lastError(const char* what) {
  return makeError(std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")");
}

LONG toPhysical(double logical, UINT dpi) {
  return static_cast<LONG>(std::lround(logical * dpi / kDefaultDpi));
}

uint32_t extent(LONG from, LONG to) {
  return static_cast<uint32_t>(std::max<LONG>(0, to - from));
}

// The outer rectangle of a window whose client area is `width` x `height`, for its style and DPI.
RECT outerRectFor(HWND hwnd, LONG width, LONG height, UINT dpi) {
  RECT rect{0, 0, width, height};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&rect, style, FALSE, exStyle, dpi);
  return rect;
}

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

WebView2Window::WebView2Window(const WebView2Shared& shared, WindowSpec attributes)
    : shared_(shared),
      core_(*shared.core),
      label_(attributes.label),
      attributes_(std::move(attributes)) {}

WebView2Window::~WebView2Window() {
  closeWebView();
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

Result<std::shared_ptr<WebView2Window>> WebView2Window::create(const WebView2Shared& shared,
                                                               const WindowSpec& attributes) {
  std::shared_ptr<WebView2Window> self(new WebView2Window(shared, attributes));
  self->linkSchemes_ = shared.core->config().linkSchemes();
  const std::wstring title = win32::toWide(attributes.title);
  // Created at the default place with a provisional size; the inner size is set below for the DPI
  // of the monitor the window landed on.
  HWND hwnd = CreateWindowExW(0, shared.windowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, shared.instance, self.get());
  if (hwnd == nullptr) {
    return lastError("the window could not be created");
  }
  self->hwnd_ = hwnd;
  const UINT dpi = self->dpi();
  const RECT outer = outerRectFor(hwnd, toPhysical(attributes.innerSize.width, dpi),
                                  toPhysical(attributes.innerSize.height, dpi), dpi);
  SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (Status status = self->attachWebView(); !status) {
    return status.error();
  }
  return self;
}

void WebView2Window::loadFirstPage() {
  if (webView_ && !attributes_.url.empty()) {
    webView_->Navigate(win32::toWide(attributes_.url).c_str());
  }
}

void WebView2Window::hide() {
  if (hwnd_ != nullptr) {
    ShowWindow(hwnd_, SW_HIDE);
  }
}

Status WebView2Window::alive() const {
  if (hwnd_ == nullptr) {
    return gone();
  }
  return Status::success();
}

UINT WebView2Window::dpi() const {
  const UINT value = hwnd_ != nullptr ? GetDpiForWindow(hwnd_) : 0;
  return value != 0 ? value : kDefaultDpi;
}

// ---- queries ----

Result<PhysicalSize> WebView2Window::innerSize() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  RECT client{};
  if (!GetClientRect(hwnd_, &client)) {
    return lastError("the window's size is unknown");
  }
  return PhysicalSize{extent(client.left, client.right), extent(client.top, client.bottom)};
}

Result<PhysicalSize> WebView2Window::outerSize() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  RECT outer{};
  if (!GetWindowRect(hwnd_, &outer)) {
    return lastError("the window's size is unknown");
  }
  return PhysicalSize{extent(outer.left, outer.right), extent(outer.top, outer.bottom)};
}

Result<PhysicalPosition> WebView2Window::outerPosition() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  RECT outer{};
  if (!GetWindowRect(hwnd_, &outer)) {
    return lastError("the window's position is unknown");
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
    return lastError("the monitors could not be listed");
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
    return lastError("the window could not be moved");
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
    return lastError("the window could not be resized");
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
      return lastError("the window could not go full screen");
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

Result<std::string> WebView2Window::currentUrl() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  if (!webView_) {
    return makeError("the web view is gone");
  }
  CoTaskString source;
  if (FAILED(webView_->get_Source(source.put()))) {
    return makeError("the web view's address is unknown");
  }
  return win32::toUtf8(source.view());
}

Status WebView2Window::navigate(const Url& url) {
  if (Status status = alive(); !status) {
    return status;
  }
  if (!webView_) {
    return makeError("the web view is gone");
  }
  if (HRESULT result = webView_->Navigate(win32::toWide(url.href()).c_str()); FAILED(result)) {
    return makeError("the web view refused the address");
  }
  return Status::success();
}

void WebView2Window::addEventListener(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
}

void WebView2Window::emit(const WindowEvent& event) {
  // A listener may add listeners; iterate over a snapshot.
  auto listeners = listeners_;
  for (auto& listener : listeners) {
    listener(event);
  }
}

// ---- the window procedure ----

LRESULT CALLBACK WebView2Window::windowProcedure(HWND hwnd, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ == nullptr) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->handleMessage(message, wParam, lParam);
}

LRESULT WebView2Window::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      if (attributes_.minInnerSize.width > 0 || attributes_.minInnerSize.height > 0) {
        const UINT current = dpi();
        const RECT outer =
            outerRectFor(hwnd_, toPhysical(attributes_.minInnerSize.width, current),
                         toPhysical(attributes_.minInnerSize.height, current), current);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = outer.right - outer.left;
        info->ptMinTrackSize.y = outer.bottom - outer.top;
      }
      return 0;
    }
    case WM_SIZE: {
      const bool nowMinimized = wParam == SIZE_MINIMIZED;
      if (controller_ && nowMinimized != minimized_) {
        // A minimised view stops painting and its page learns that it is hidden.
        controller_->put_IsVisible(nowMinimized ? FALSE : TRUE);
      }
      minimized_ = nowMinimized;
      if (nowMinimized) {
        return 0;
      }
      followClientArea();
      if (auto size = innerSize(); size && (!haveResized_ || *size != lastSize_)) {
        haveResized_ = true;
        lastSize_ = *size;
        emit(WindowEvent{WindowEventKind::resized, {}, *size});
      }
      return 0;
    }
    case WM_MOVE: {
      if (controller_) {
        controller_->NotifyParentWindowPositionChanged();
      }
      // A minimised window is parked far off screen; that is no place to return to.
      if (IsIconic(hwnd_)) {
        return 0;
      }
      if (auto position = outerPosition();
          position && (!haveMoved_ || *position != lastPosition_)) {
        haveMoved_ = true;
        lastPosition_ = *position;
        emit(WindowEvent{WindowEventKind::moved, *position, {}});
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE:
      // Without this the view loses the keyboard after the window is switched away and back;
      // the find bar gets it back instead when it had it, so that the search word typed on does
      // not go into the page.
      if (LOWORD(wParam) == WA_INACTIVE) {
        findBarHadKeyboard_ = findBar_ && findBar_->hasKeyboard();
      } else if (controller_ && !IsIconic(hwnd_)) {
        if (findBarHadKeyboard_ && findBar_ && findBar_->isOpen()) {
          findBar_->takeKeyboard();
        } else {
          controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
      }
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends once this returns, and the process with it, without the loop's exit:
      // the pages' unload and the exit notices happen here, and the process ends in order.
      if (wParam != FALSE) {
        endProcessInOrder(core_, true);
      }
      return 0;
    case WM_CLOSE:
      requestClose();
      return 0;
    case WM_TIMER:
      if (wParam == kLeaveTimerId) {
        KillTimer(hwnd_, kLeaveTimerId);
        leaveTimedOut();
        return 0;
      }
      return DefWindowProcW(hwnd_, message, wParam, lParam);
    case WM_DESTROY:
      destroyed();
      return 0;
    default:
      if (message == endAfterInstallerMessage() && endAfterInstallerArmed().exchange(false)) {
        // The update's installer has started (platform/updater/install_win32.cpp): this process
        // must be gone before it replaces the program, but the page unloads first.
        endProcessInOrder(core_, false);
      }
      return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

void WebView2Window::followClientArea() {
  RECT client{};
  if (controller_ && GetClientRect(hwnd_, &client)) {
    controller_->put_Bounds(client);
  }
  if (findBar_) {
    findBar_->layout();
  }
}

void WebView2Window::closeWebView() {
  // The find bar's search belongs to this view.
  findBar_.reset();
  // Closing drops the view's event handlers and ends its page without asking it.
  if (controller_) {
    controller_->Close();
  }
  controller_.reset();
  webView_.reset();
}

void WebView2Window::close() {
  // The view goes first, while its parent window still exists.
  closeWebView();
  if (hwnd_ != nullptr) {
    DestroyWindow(hwnd_);
  }
}

void WebView2Window::destroyed() {
  // Keep this object alive while the shell forgets it.
  auto keep = shared_from_this();
  emit(WindowEvent{WindowEventKind::destroyed, {}, {}});
  closeWebView();
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  core_.windowDestroyed(*this);
}

}  // namespace corvelle::shell
