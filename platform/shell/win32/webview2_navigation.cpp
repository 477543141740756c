// What the window's web view may show, and what happens to the rest: the engine's navigation
// events, new-window and external-scheme requests, and the prompts (permissions, credentials) a
// site may raise. The rules themselves are in navigation_policy.h; this is how the engine's events
// map onto them.
#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/shell/app_core.h"
#include "platform/shell/navigation_policy.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {
namespace {

// Whether the top document asked for the new window. Engines too old to say count as a frame.
bool requestedByTopDocument(ICoreWebView2NewWindowRequestedEventArgs* args) {
  auto request = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(args);
  auto withSource = request.query<ICoreWebView2NewWindowRequestedEventArgs3>(
      IID_ICoreWebView2NewWindowRequestedEventArgs3);
  if (!withSource) {
    return false;
  }
  ComPtr<ICoreWebView2FrameInfo> source;
  if (FAILED(withSource->get_OriginalSourceFrameInfo(source.put())) || !source) {
    return false;
  }
  auto kindOf = source.query<ICoreWebView2FrameInfo2>(IID_ICoreWebView2FrameInfo2);
  COREWEBVIEW2_FRAME_KIND kind = COREWEBVIEW2_FRAME_KIND_UNKNOWN;
  return kindOf && SUCCEEDED(kindOf->get_FrameKind(&kind)) &&
         kind == COREWEBVIEW2_FRAME_KIND_MAIN_FRAME;
}

// Cancels an address meant for another program: those reach the system only through the
// navigation rules.
HRESULT cancelExternalScheme(ICoreWebView2*,
                             ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
  if (args != nullptr) {
    args->put_Cancel(TRUE);
  }
  return S_OK;
}

}  // namespace

void WebView2Window::registerNavigationEvents() {
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};
  auto starting = [weak](bool mainFrame) {
    return NavigationStarting::make(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [weak, mainFrame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          if (auto self = weak.lock(); self && args != nullptr) {
            self->onNavigationStarting(args, mainFrame);
          }
          return S_OK;
        });
  };
  // The main frame, redirects included. The verdict must be given before the handler returns, so
  // it comes from the pure allow-list; checkNavigation, which may hand the address to the system
  // (and so pump messages), runs right after.
  webView_->add_NavigationStarting(starting(true).get(), &token);
  // Frames may show other sites; only what the rules refuse outright is stopped, and a link the
  // user followed out of a frame to an address the window does not allow opens outside.
  webView_->add_FrameNavigationStarting(starting(false).get(), &token);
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
      NavigationCompleted::make(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            if (auto self = weak.lock()) {
              self->onNavigationCompleted(args);
            }
            return S_OK;
          })
          .get(),
      &token);
  webView_->add_NewWindowRequested(
      NewWindowRequested::make(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (args != nullptr) {
              // Handled, whoever is still there: the engine would open a popup of its own,
              // outside every rule.
              args->put_Handled(TRUE);
              if (auto self = weak.lock()) {
                self->onNewWindowRequested(args);
              }
            }
            return S_OK;
          })
          .get(),
      &token);
  // Newer engines only; an older one answers E_NOINTERFACE and the event stays unregistered.
  if (auto webView18 = webView_.query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
    webView18->add_LaunchingExternalUriScheme(
        LaunchingExternalUriScheme::make(IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                                         cancelExternalScheme)
            .get(),
        &token);
  }
}

void WebView2Window::onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args,
                                          bool mainFrame) {
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  const std::string uri = textOf([&](LPWSTR* out) { return args->get_Uri(out); });
  if (mainFrame && (leaving_ || pageLeft_)) {
    // While the page is let go only the program's own way out proceeds, and once it is gone
    // nothing else loads.
    if (pageLeft_ || uri != win32::toUtf8(kLeavePageUri)) {
      args->put_Cancel(TRUE);
    }
    return;
  }
  if (refuseNavigation(uri, user != FALSE, mainFrame)) {
    args->put_Cancel(TRUE);
  }
}

void WebView2Window::onNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
  leaveNavigationCompleted();
  checkShownPage();
  BOOL success = FALSE;
  if (args != nullptr && SUCCEEDED(args->get_IsSuccess(&success)) && success) {
    pageLoaded();
  }
}

// The shell never opens a second window; the program hears of the address after a user gesture.
void WebView2Window::onNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (!attributes_.newWindowHook) {
    return;
  }
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  auto target = parseUrl(textOf([&](LPWSTR* out) { return args->get_Uri(out); }));
  const NavigationFacts facts{NavigationTrigger::link, user != FALSE};
  if (!target || !mayRequestNewWindow(facts) ||
      !(requestedByTopDocument(args) || frameMayHandOver(*target, schemes()))) {
    return;
  }
  // After the engine's call has returned: the program may hand the address to the system.
  core_.backend().post([weak = weak_from_this(), url = *target] {
    if (auto window = weak.lock(); window && window->attributes_.newWindowHook) {
      window->attributes_.newWindowHook(url);
    }
  });
}

void WebView2Window::registerPromptEvents() {
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};

  // Camera, microphone, location, notifications and the like: no prompt for a site the window does
  // not allow.
  webView_->add_PermissionRequested(
      PermissionRequested::make(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            auto self = weak.lock();
            if (args == nullptr) {
              return S_OK;
            }
            auto origin = parseUrl(textOf([&](LPWSTR* out) { return args->get_Uri(out); }));
            if (!self || !origin || !self->isAllowedUrl(*origin)) {
              args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
              return S_OK;
            }
            // Notifications: granted to the service's own top document without a question.
            COREWEBVIEW2_PERMISSION_KIND kind{};
            if (SUCCEEDED(args->get_PermissionKind(&kind))) {
              if (auto state = self->pagePermissionState(kind, *origin)) {
                args->put_State(*state);
              }
            }
            return S_OK;
          })
          .get(),
      &token);
  // Newer engines only; an older one answers E_NOINTERFACE. The environment asks for an engine
  // at least as new as the SDK, which has it.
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
                  !mayPromptForCredentials(*challenger, self->isAllowedUrl(*challenger),
                                           kAssetHost)) {
                args->put_Cancel(TRUE);
              }
              return S_OK;
            })
            .get(),
        &token);
  }
}

ShellSchemes WebView2Window::schemes() const {
  // The built-in files are served over http here, so no scheme of the shell's own is involved.
  return ShellSchemes{std::string_view(), linkSchemes_};
}

bool WebView2Window::isAllowedUrl(const Url& target) const {
  return !attributes_.isAllowedUrl || attributes_.isAllowedUrl(target);
}

bool WebView2Window::refuseNavigation(const std::string& uri, bool userInitiated, bool mainFrame) {
  if (!attributes_.checkNavigation && !attributes_.isAllowedUrl) {
    return false;
  }
  auto target = parseUrl(uri);
  if (!target || (!mainFrame && !frameMayHandOver(*target, schemes()))) {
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
    case NavigationVerdict::checkNow:
      break;
  }
  if (mayHandOverRefusedMainFrameLoad(*target) && isAllowedUrl(*target)) {
    return false;
  }
  postCheckNavigation(*target);
  return true;
}

void WebView2Window::postCheckNavigation(const Url& target) {
  if (!attributes_.checkNavigation) {
    return;
  }
  core_.backend().post([weak = weak_from_this(), target] {
    if (auto self = weak.lock(); self && self->attributes_.checkNavigation) {
      (void)self->attributes_.checkNavigation(target);
    }
  });
}

void WebView2Window::checkShownPage() {
  // The program's own empty document while the page is let go is no page to return from.
  if (!webView_ || leaving_ || pageLeft_) {
    return;
  }
  const std::string uri = textOf([&](LPWSTR* out) { return webView_->get_Source(out); });
  if (!mainFrameReturn_.mustLeave(uri)) {
    return;
  }
  core_.backend().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->returnToLastAllowedPage();
    }
  });
}

void WebView2Window::pageLoaded() {
  if (!webView_ || !attributes_.pageLoadedHook) {
    return;
  }
  const std::string uri = textOf([&](LPWSTR* out) { return webView_->get_Source(out); });
  if (auto page = parseUrl(uri); page && isAllowedUrl(*page)) {
    attributes_.pageLoadedHook(*page);
  }
}

void WebView2Window::returnToLastAllowedPage() {
  // A leave that began meanwhile goes on: its empty document is the program's own.
  if (!webView_ || leaving_ || pageLeft_) {
    return;
  }
  const std::string uri = textOf([&](LPWSTR* out) { return webView_->get_Source(out); });
  // The engine does not tell its history's addresses, so the page is loaded again.
  const WayBack way = mainFrameReturn_.wayBack(uri, std::nullopt);
  if (way.kind == WayBackKind::load) {
    webView_->Navigate(win32::toWide(way.address).c_str());
  }
}

}  // namespace corvelle::shell
