// The WebView2 window's procedure: what Windows tells the window, and what the window does about
// it (its geometry reported to the listeners, the view kept over the client area and visible
// while the window is, the close asked of the page, the session's end).
#include "platform/shell/app_core.h"
#include "platform/shell/win32/orderly_end.h"
#include "platform/shell/win32/webview2_find_bar.h"
#include "platform/shell/win32/webview2_window.h"
#include "platform/shell/win32/webview2_window_metrics.h"

namespace corvelle::shell {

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
    case WM_GETMINMAXINFO:
      keepMinimumSize(*reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_SIZE:
      sizeChanged(wParam == SIZE_MINIMIZED);
      return 0;
    case WM_MOVE:
      moved();
      return 0;
    case WM_DPICHANGED:
      dpiChanged(*reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_ACTIVATE:
      activated(LOWORD(wParam) != WA_INACTIVE);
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
        // The update's installer has started (platform/updater/win32/install.cpp): this process
        // must be gone before it replaces the program, but the page unloads first.
        endProcessInOrder(core_, false);
      }
      return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

void WebView2Window::keepMinimumSize(MINMAXINFO& info) const {
  if (attributes_.minInnerSize.width <= 0 && attributes_.minInnerSize.height <= 0) {
    return;
  }
  const UINT current = dpi();
  const RECT outer = outerRectFor(hwnd_, toPhysical(attributes_.minInnerSize.width, current),
                                  toPhysical(attributes_.minInnerSize.height, current), current);
  info.ptMinTrackSize.x = outer.right - outer.left;
  info.ptMinTrackSize.y = outer.bottom - outer.top;
}

void WebView2Window::sizeChanged(bool nowMinimized) {
  if (controller_ && nowMinimized != minimized_) {
    // A minimised view stops painting and its page learns that it is hidden.
    controller_->put_IsVisible(nowMinimized ? FALSE : TRUE);
  }
  minimized_ = nowMinimized;
  if (nowMinimized) {
    return;
  }
  followClientArea();
  if (auto size = innerSize()) {
    if (auto resized = geometryReports_.resizeTo(*size)) {
      emit(*resized);
    }
  }
}

void WebView2Window::moved() {
  if (controller_) {
    controller_->NotifyParentWindowPositionChanged();
  }
  // A minimised window is parked far off screen; that is no place to return to.
  if (IsIconic(hwnd_)) {
    return;
  }
  if (auto position = outerPosition()) {
    if (auto report = geometryReports_.moveTo(*position)) {
      emit(*report);
    }
  }
}

void WebView2Window::dpiChanged(const RECT& suggested) {
  // The system's suggestion keeps the window's logical size on the new monitor.
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebView2Window::activated(bool active) {
  // Without this the view loses the keyboard after the window is switched away and back; the
  // find bar gets it back instead when it had it, so that the search word typed on does not go
  // into the page.
  if (!active) {
    findBarHadKeyboard_ = findBar_ && findBar_->hasKeyboard();
  } else if (controller_ && !IsIconic(hwnd_)) {
    if (findBarHadKeyboard_ && findBar_ && findBar_->isOpen()) {
      findBar_->takeKeyboard();
    } else {
      controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }
}

}  // namespace corvelle::shell
