// The built-in files, served from the asset table to every request for the asset host. A request
// the engine is not given an answer for goes to the network, so every one is answered.
#include <windows.h>

#include <shlwapi.h>

#include "platform/base/url.h"
#include "platform/shell/asset_serving.h"
#include "platform/shell/win32/asset_requests.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {

void WebView2Window::registerAssetServing() {
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};

  webView_->add_WebResourceRequested(
      WebResourceRequested::make(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (auto self = weak.lock(); self && args != nullptr) {
              self->serveAsset(args);
            }
            return S_OK;
          })
          .get(),
      &token);
}

void WebView2Window::serveAsset(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  std::string uri;
  if (SUCCEEDED(args->get_Request(request.put())) && request) {
    uri = textOf([&](LPWSTR* out) { return request->get_Uri(out); });
  }
  // Every request to the asset host is answered here, a miss included: left unanswered it would
  // go to the network, where any local server could answer for the built-in files.
  int status = 404;
  const wchar_t* reason = L"Not Found";
  std::string_view body = "Not Found";
  std::string_view mimeType = "text/plain; charset=utf-8";
  if (auto target = parseUrl(uri); target && isAssetRequest(*target)) {
    if (auto file = shared_.assets->serve(target->pathname()); file) {
      status = 200;
      reason = L"OK";
      body = file->body;
      mimeType = file->mimeType;
    }
  }
  ComPtr<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                           static_cast<UINT>(body.size())));
  if (!stream) {
    // Still an answer, so that the request never leaves for the network.
    status = 500;
    reason = L"Internal Server Error";
  }
  const std::wstring headers = L"Content-Type: " + win32::toWide(mimeType);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(shared_.environment->CreateWebResourceResponse(stream.get(), status, reason,
                                                               headers.c_str(), response.put())) &&
      response) {
    args->put_Response(response.get());
  }
}

}  // namespace corvelle::shell
