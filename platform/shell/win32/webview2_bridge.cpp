// The page bridge's native end: web messages from the window's top document, read within bounds,
// checked against the sender's address (the engine's word, never the message's), carried out after
// the engine's call has returned, and answered with a web message carrying the call's id.
#include "platform/shell/app_core.h"
#include "platform/shell/bridge_request.h"
#include "platform/shell/win32/bridge_framing.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {

void WebView2Window::registerBridge() {
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};

  webView_->add_WebMessageReceived(
      WebMessageReceived::make(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto self = weak.lock();
            if (!self || args == nullptr) {
              return S_OK;
            }
            // The sender is the engine's word for the top document, never anything the message
            // says about itself.
            CoTaskString source;
            CoTaskString text;
            if (FAILED(args->get_Source(source.put())) ||
                FAILED(args->TryGetWebMessageAsString(text.put()))) {
              // Not text, so not the bridge script's framing: there is no call to answer.
              return S_OK;
            }
            if (self->takeKeyReport(source.view(), text.view())) {
              return S_OK;
            }
            auto framed = unframeBridgeMessage(text.view());
            if (!framed) {
              return S_OK;
            }
            // Components may show dialogs or start programs: the request is carried out after
            // the engine's call has returned.
            std::string reply;
            std::string request;
            if (framed->request.size() > kMaxBridgeMessageBytes) {
              reply = encodeBridgeReply(malformedBridgeRequest(
                  "larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes"));
            } else {
              request = win32::toUtf8(framed->request);
            }
            self->core_.backend().post([weak, id = framed->id,
                                        sender = win32::toUtf8(source.view()),
                                        request = std::move(request), reply = std::move(reply)] {
              auto window = weak.lock();
              if (!window || !window->webView_) {
                return;
              }
              const std::string answer =
                  reply.empty()
                      ? window->core_.answerBridgeMessage(*window, window->label_, sender, request)
                      : reply;
              // The reply goes to the top document, whatever it is by now: a page that replaced
              // the sender must not receive the sender's answers (its own calls count from 1
              // too).
              if (!window->webView_ || textOf([&](LPWSTR* out) {
                                         return window->webView_->get_Source(out);
                                       }) != sender) {
                return;
              }
              window->webView_->PostWebMessageAsJson(
                  win32::toWide(bridgeReplyMessage(id, answer)).c_str());
            });
            return S_OK;
          })
          .get(),
      &token);
}

}  // namespace corvelle::shell
