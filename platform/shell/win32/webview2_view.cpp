// The window's web view: made on the engine's environment, set up (settings, document-start
// scripts, the event handlers of each concern) before its first page, and made again when the
// engine's processes end.
#include "config/app_config.h"
#include "platform/shell/app_core.h"
#include "platform/shell/win32/asset_requests.h"
#include "platform/shell/win32/bridge_script.h"
#include "platform/shell/win32/top_frame_script.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {

WebView2Window::ControllerAttempt WebView2Window::createController() {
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
  ControllerAttempt attempt;
  attempt.result = shared_.environment->CreateCoreWebView2Controller(hwnd_, completed.get());
  if (FAILED(attempt.result)) {
    return attempt;
  }
  if (Status status = shared_.pumpUntil([pending] { return pending->done; }, "the web view");
      !status) {
    attempt.waitFailure = status.error();
    return attempt;
  }
  attempt.result = pending->controller ? pending->result : E_POINTER;
  attempt.controller = pending->controller;
  return attempt;
}

Status WebView2Window::attachWebView() {
  ControllerAttempt attempt = createController();
  // The engine's browser process may have ended since the environment was made: one new
  // environment is worth a try. Not when another copy of the engine holds the profile with other
  // settings, nor when the window is gone.
  if (!attempt.waitFailure && FAILED(attempt.result) && attempt.result != E_ABORT &&
      attempt.result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    if (auto fresh = shared_.replaceEnvironment(shared_.environment); fresh) {
      shared_.environment = *fresh;
      attempt = createController();
    }
  }
  if (attempt.waitFailure) {
    return *attempt.waitFailure;
  }
  if (FAILED(attempt.result)) {
    return engineError("the web view could not be created", attempt.result);
  }
  controller_ = attempt.controller;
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
    if (HRESULT result = webView_->AddScriptToExecuteOnDocumentCreated(
            win32::toWide(script).c_str(), added.get());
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
  registerNavigationEvents();
  registerPromptEvents();
  registerAssetServing();
  registerBridge();
  registerDownloads();
  registerPageTools();
  registerScriptDialogs();

  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};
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
              // The page's process died, and the view still shows its last picture.
              self->core_.backend().post([weak] {
                if (auto window = weak.lock()) {
                  window->rendererGone();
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
  const std::string& page = mainFrameReturn_.lastAllowedPage();
  if (!page.empty()) {
    webView_->Navigate(win32::toWide(page).c_str());
  }
}

}  // namespace corvelle::shell
