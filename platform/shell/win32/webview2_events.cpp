// The web view's side of a window: its settings and document-start scripts, and what the engine's
// events decide — which navigations go ahead, what the main frame may stay on, new-window and
// external-scheme requests, the built-in files, the page bridge, permissions, credentials.
#include <shlwapi.h>

#include <cstdio>

#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/shell/app_core.h"
#include "platform/shell/asset_serving.h"
#include "platform/shell/bridge_request.h"
#include "platform/shell/win32/bridge_script.h"
#include "platform/shell/win32/webview2_rules.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {
namespace {

using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using SourceChanged = Handler<ICoreWebView2SourceChangedEventHandler, ICoreWebView2*,
                              ICoreWebView2SourceChangedEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using WebResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;
using WebMessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                              ICoreWebView2ProcessFailedEventArgs*>;
using WindowCloseRequested =
    Handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>;
using DownloadStarting = Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2DownloadStartingEventArgs*>;
using BasicAuthenticationRequested =
    Handler<ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2BasicAuthenticationRequestedEventArgs*>;
using LaunchingExternalUriScheme =
    Handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
            ICoreWebView2LaunchingExternalUriSchemeEventArgs*>;

std::string hresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

Error engineError(const char* what, HRESULT result) {
  return makeError(std::string(what) + " (" + hresultText(result) + ")");
}

// The string a getter hands out, as UTF-8; empty when the getter fails.
template <typename Getter>
std::string textOf(Getter&& get) {
  CoTaskString text;
  if (FAILED(get(text.put()))) {
    return std::string();
  }
  return toUtf8(text.view());
}

}  // namespace

Status WebView2Window::attachWebView() {
  struct Pending {
    bool done = false;
    HRESULT result = E_PENDING;
    ComPtr<ICoreWebView2Controller> controller;
  };
  // Shared with the handler, which may still come after this call has given up on it.
  auto pending = std::make_shared<Pending>();
  auto completed = ControllerCompleted::make(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [pending](HRESULT result, ICoreWebView2Controller* controller) {
        pending->done = true;
        pending->result = result;
        pending->controller = ComPtr<ICoreWebView2Controller>::retain(controller);
        return S_OK;
      });
  if (HRESULT started = shared_.environment->CreateCoreWebView2Controller(hwnd_, completed.get());
      FAILED(started)) {
    return engineError("the web view could not be created", started);
  }
  if (Status status = shared_.pumpUntil([pending] { return pending->done; }, "the web view");
      !status) {
    return status;
  }
  if (FAILED(pending->result) || !pending->controller) {
    return engineError("the web view could not be created", pending->result);
  }
  controller_ = pending->controller;
  if (HRESULT result = controller_->get_CoreWebView2(webView_.put()); FAILED(result) || !webView_) {
    return engineError("the web view could not be reached", result);
  }

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webView_->get_Settings(settings.put())) && settings) {
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
#ifdef NDEBUG
    settings->put_AreDevToolsEnabled(FALSE);
#endif
  }
  registerEvents();
  for (const auto& filter : assetRequestFilters()) {
    if (HRESULT result = webView_->AddWebResourceRequestedFilter(
            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        FAILED(result)) {
      return engineError("the built-in files could not be served", result);
    }
  }
  if (Status status = addDocumentStartScripts(); !status) {
    return status;
  }
  followClientArea();
  return Status::success();
}

Status WebView2Window::addDocumentStartScripts() {
  std::vector<std::string> scripts;
  if (!attributes_.documentStartScript.empty()) {
    scripts.push_back(topFrameOnly(attributes_.documentStartScript));
  }
  scripts.push_back(topFrameOnly(webView2BridgeScript()));
  struct Pending {
    std::size_t left = 0;
    HRESULT failure = S_OK;
  };
  auto pending = std::make_shared<Pending>();
  pending->left = scripts.size();
  for (const auto& script : scripts) {
    auto added =
        ScriptAdded::make(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [pending](HRESULT result, LPCWSTR) {
                            if (FAILED(result)) {
                              pending->failure = result;
                            }
                            --pending->left;
                            return S_OK;
                          });
    if (HRESULT result =
            webView_->AddScriptToExecuteOnDocumentCreated(toWide(script).c_str(), added.get());
        FAILED(result)) {
      return engineError("the page scripts could not be added", result);
    }
  }
  // The first page must not load before its scripts are in place.
  if (Status status =
          shared_.pumpUntil([pending] { return pending->left == 0; }, "the page scripts");
      !status) {
    return status;
  }
  if (FAILED(pending->failure)) {
    return engineError("the page scripts could not be added", pending->failure);
  }
  return Status::success();
}

void WebView2Window::registerEvents() {
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};

  // The main frame, redirects included. The verdict must be given before the handler returns, so
  // it comes from the pure admission check; the navigation hook, which may hand the address to the
  // system (and so pump messages), runs right after.
  webView_->add_NavigationStarting(
      NavigationStarting::make(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto self = weak.lock();
            if (!self || args == nullptr) {
              return S_OK;
            }
            BOOL user = FALSE;
            args->get_IsUserInitiated(&user);
            const std::string uri = textOf([&](LPWSTR* out) { return args->get_Uri(out); });
            if (self->refuseNavigation(uri, user != FALSE, true)) {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .get(),
      &token);
  // Frames may show other sites; only what the rules refuse outright is stopped, and a link the
  // user followed out of a frame to an address the window does not admit opens outside.
  webView_->add_FrameNavigationStarting(
      NavigationStarting::make(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto self = weak.lock();
            if (!self || args == nullptr) {
              return S_OK;
            }
            BOOL user = FALSE;
            args->get_IsUserInitiated(&user);
            const std::string uri = textOf([&](LPWSTR* out) { return args->get_Uri(out); });
            if (self->refuseNavigation(uri, user != FALSE, false)) {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .get(),
      &token);
  // A cancel does not stop everything (a request may already have left, some redirects and
  // certificate pages slip past it), and some documents commit without asking at all: whatever
  // the main frame ends up showing is checked again.
  webView_->add_SourceChanged(
      SourceChanged::make(IID_ICoreWebView2SourceChangedEventHandler,
                          [weak](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) {
                            if (auto self = weak.lock()) {
                              self->checkShownPage();
                            }
                            return S_OK;
                          })
          .get(),
      &token);
  webView_->add_NavigationCompleted(
      NavigationCompleted::make(IID_ICoreWebView2NavigationCompletedEventHandler,
                                [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                  if (auto self = weak.lock()) {
                                    self->checkShownPage();
                                  }
                                  return S_OK;
                                })
          .get(),
      &token);
  // The engine would open a popup of its own, outside every rule, unless the request is handled.
  // The shell never opens one; the program hears of the address after a user gesture.
  webView_->add_NewWindowRequested(
      NewWindowRequested::make(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (args == nullptr) {
              return S_OK;
            }
            args->put_Handled(TRUE);
            auto self = weak.lock();
            if (!self || !self->attributes_.newWindowHook) {
              return S_OK;
            }
            BOOL user = FALSE;
            args->get_IsUserInitiated(&user);
            auto target = parseUrl(textOf([&](LPWSTR* out) { return args->get_Uri(out); }));
            const NavigationFacts facts{NavigationTrigger::link, user != FALSE};
            if (target && mayRequestNewWindow(facts)) {
              self->core_.backend().post([weak, url = *target] {
                if (auto window = weak.lock(); window && window->attributes_.newWindowHook) {
                  window->attributes_.newWindowHook(url);
                }
              });
            }
            return S_OK;
          })
          .get(),
      &token);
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
              request = toUtf8(framed->request);
            }
            self->core_.backend().post([weak, id = framed->id, sender = toUtf8(source.view()),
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
                  toWide(bridgeReplyMessage(id, answer)).c_str());
            });
            return S_OK;
          })
          .get(),
      &token);
  // Camera, microphone, location, notifications and the like: no prompt for a site the window does
  // not admit.
  webView_->add_PermissionRequested(
      PermissionRequested::make(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            auto self = weak.lock();
            if (args == nullptr) {
              return S_OK;
            }
            auto origin = parseUrl(textOf([&](LPWSTR* out) { return args->get_Uri(out); }));
            if (!self || !origin || !self->admits(*origin)) {
              args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            }
            return S_OK;
          })
          .get(),
      &token);
  webView_->add_ProcessFailed(
      ProcessFailed::make(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            auto self = weak.lock();
            if (!self || args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) {
              return S_OK;
            }
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              // Making a new view waits for the engine: not inside its call.
              self->core_.backend().post([weak] {
                if (auto window = weak.lock()) {
                  window->recoverFromEngineExit();
                }
              });
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
              // The page's process died: load the page again in a new one.
              self->core_.backend().post([weak] {
                if (auto window = weak.lock(); window && window->webView_) {
                  window->webView_->Reload();
                }
              });
            }
            // Other processes (GPU, utilities) are restarted by the engine.
            return S_OK;
          })
          .get(),
      &token);
  // window.close() from a page: the window is the user's to close, not the page's.
  webView_->add_WindowCloseRequested(
      WindowCloseRequested::make(IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                 [](ICoreWebView2*, IUnknown*) { return S_OK; })
          .get(),
      &token);

  // Newer engines only; an older one answers E_NOINTERFACE and the events stay unregistered.
  if (auto webView18 = webView_.query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
    // Addresses for other programs reach the system only through the navigation rules.
    webView18->add_LaunchingExternalUriScheme(
        LaunchingExternalUriScheme::make(
            IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
            [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
              if (args != nullptr) {
                args->put_Cancel(TRUE);
              }
              return S_OK;
            })
            .get(),
        &token);
  }
  if (auto webView10 = webView_.query<ICoreWebView2_10>(IID_ICoreWebView2_10)) {
    // The engine's prompt would show the challenger's text over the window and send what the user
    // types there: only the service may ask.
    webView10->add_BasicAuthenticationRequested(
        BasicAuthenticationRequested::make(
            IID_ICoreWebView2BasicAuthenticationRequestedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
              if (args == nullptr) {
                return S_OK;
              }
              auto self = weak.lock();
              auto challenger = parseUrl(textOf([&](LPWSTR* out) { return args->get_Uri(out); }));
              if (!self || !challenger ||
                  !mayPromptForCredentials(*challenger, self->admits(*challenger), kAssetHost)) {
                args->put_Cancel(TRUE);
              }
              return S_OK;
            })
            .get(),
        &token);
  }
  if (auto webView4 = webView_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    webView4->add_DownloadStarting(
        DownloadStarting::make(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
              if (args == nullptr) {
                return S_OK;
              }
              if (auto self = weak.lock()) {
                self->decideDownload(args);
              } else {
                args->put_Cancel(TRUE);
              }
              return S_OK;
            })
            .get(),
        &token);
  }
}

void WebView2Window::recoverFromEngineExit() {
  // An engine that keeps dying is not restarted for ever; the window then stays empty.
  constexpr int kMaxEngineRestarts = 3;
  if (hwnd_ == nullptr || !controller_ || engineRestarts_ >= kMaxEngineRestarts) {
    return;
  }
  ++engineRestarts_;
  closeWebView();
  auto environment = shared_.replaceEnvironment(shared_.environment);
  if (!environment) {
    return;
  }
  shared_.environment = *environment;
  if (!attachWebView()) {
    closeWebView();
    return;
  }
  const std::string& page = lastAdmittedUri_.empty() ? attributes_.url : lastAdmittedUri_;
  if (!page.empty()) {
    webView_->Navigate(toWide(page).c_str());
  }
}

ShellSchemes WebView2Window::schemes() const {
  // The built-in files are served over http here, so no scheme of the shell's own is involved.
  return ShellSchemes{std::string_view(), linkSchemes_};
}

bool WebView2Window::admits(const Url& target) const {
  return !attributes_.admits || attributes_.admits(target);
}

bool WebView2Window::refuseNavigation(const std::string& uri, bool userInitiated, bool mainFrame) {
  if (!attributes_.navigationHook && !attributes_.admits) {
    return false;
  }
  auto target = parseUrl(uri);
  if (!target) {
    return true;
  }
  const NavigationFacts facts{userInitiated ? NavigationTrigger::link : NavigationTrigger::other,
                              userInitiated};
  switch (judgeNavigation(&*target, facts, schemes())) {
    case NavigationVerdict::proceed:
      return false;
    case NavigationVerdict::refuseQuietly:
      return true;
    case NavigationVerdict::judgeLater:
      if (!mainFrame) {
        return false;
      }
      break;
    case NavigationVerdict::askHook:
      break;
  }
  if (mayHandOverRefusedMainFrameLoad(*target) && admits(*target)) {
    return false;
  }
  postNavigationHook(*target);
  return true;
}

void WebView2Window::postNavigationHook(const Url& target) {
  if (!attributes_.navigationHook) {
    return;
  }
  core_.backend().post([weak = weak_from_this(), target] {
    if (auto self = weak.lock(); self && self->attributes_.navigationHook) {
      (void)self->attributes_.navigationHook(target);
    }
  });
}

void WebView2Window::checkShownPage() {
  if (!webView_) {
    return;
  }
  const std::string uri = textOf([&](LPWSTR* out) { return webView_->get_Source(out); });
  if (auto target = parseUrl(uri); target && admits(*target)) {
    lastAdmittedUri_ = uri;
    return;
  }
  // The empty document a new view starts with, before its first page.
  if (lastAdmittedUri_.empty() && uri == "about:blank") {
    return;
  }
  core_.backend().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->returnToLastAdmittedPage();
    }
  });
}

void WebView2Window::returnToLastAdmittedPage() {
  if (!webView_) {
    return;
  }
  const std::string uri = textOf([&](LPWSTR* out) { return webView_->get_Source(out); });
  if (auto shown = parseUrl(uri); shown && admits(*shown)) {
    return;  // something admitted has come in the meantime
  }
  const std::string& destination = lastAdmittedUri_.empty() ? attributes_.url : lastAdmittedUri_;
  // Never bounce between two refused addresses.
  if (auto target = parseUrl(destination); !target || !admits(*target)) {
    return;
  }
  webView_->Navigate(toWide(destination).c_str());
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
  const std::wstring headers = L"Content-Type: " + toWide(mimeType);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(shared_.environment->CreateWebResourceResponse(stream.get(), status, reason,
                                                               headers.c_str(), response.put())) &&
      response) {
    args->put_Response(response.get());
  }
}

}  // namespace corvelle::shell
