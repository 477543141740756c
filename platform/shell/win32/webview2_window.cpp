// The WebView2 window's life: its making, its first page, navigation, and its end. Its geometry
// is in webview2_geometry.cpp, its window procedure in webview2_window_procedure.cpp.
#include "platform/shell/win32/webview2_window.h"

#include "platform/base/url.h"
#include "platform/process/win32/wide_text.h"
#include "platform/shell/app_core.h"
#include "platform/shell/win32/webview2_find_bar.h"
#include "platform/shell/win32/webview2_window_metrics.h"

namespace corvelle::shell {

WebView2Window::WebView2Window(const WebView2Shared& shared, WindowAttributes attributes)
    : shared_(shared),
      core_(*shared.core),
      label_(attributes.label),
      attributes_(std::move(attributes)),
      mainFrameReturn_(attributes_.url, attributes_.isAllowedUrl) {}

WebView2Window::~WebView2Window() {
  closeWebView();
  if (hwnd_ != nullptr) {
    // Detaching the object first keeps WM_DESTROY from reaching destroyed(), which calls
    // shared_from_this(); that would throw here, where no shared owner is left. A window taken
    // down this way emits no destroyed event.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

Result<std::shared_ptr<WebView2Window>> WebView2Window::create(const WebView2Shared& shared,
                                                               const WindowAttributes& attributes) {
  std::shared_ptr<WebView2Window> self(new WebView2Window(shared, attributes));
  self->linkSchemes_ = shared.core->config().linkSchemes();
  const std::wstring title = win32::toWide(attributes.title);
  // Created at the default place with a provisional size; the inner size is set below for the DPI
  // of the monitor the window landed on.
  HWND hwnd = CreateWindowExW(0, shared.windowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, shared.instance, self.get());
  if (hwnd == nullptr) {
    return windowsError("the window could not be created");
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
    return windowGone();
  }
  return Status::success();
}

UINT WebView2Window::dpi() const {
  const UINT value = hwnd_ != nullptr ? GetDpiForWindow(hwnd_) : 0;
  return value != 0 ? value : kDefaultDpi;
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
    // WM_DESTROY is handled inside this call, so destroyed() has finished when it returns. The
    // last reference may have gone with it: touch no member after this line.
    DestroyWindow(hwnd_);
  }
}

void WebView2Window::destroyed() {
  // Keep this object alive while the shell forgets it.
  auto keep = shared_from_this();
  // Sent while hwnd_ is still set, so window queries made by a listener still pass alive().
  emit(WindowEvent{WindowEventKind::destroyed, {}, {}});
  closeWebView();
  // Messages still to come, such as WM_NCDESTROY, now go to the default procedure. With hwnd_ null
  // as well, the destructor will not destroy the window a second time.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  // Comes last so that the core meets an object already marked closed; keep holds it until this
  // function ends, even if the core drops its own reference.
  core_.windowDestroyed(*this);
}

}  // namespace corvelle::shell
