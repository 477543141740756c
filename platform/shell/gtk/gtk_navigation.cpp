// What the window's web view may load, and what happens to the rest: the engine's navigation and
// response decisions, load failures, new-window requests and authentication challenges. A test
// build's certificates are accepted in gtk_test_ca.cpp.
#include <memory>

#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/shell/app_core.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/gtk_failure_page.h"
#include "platform/shell/gtk/gtk_spelling.h"
#include "platform/shell/gtk/gtk_window.h"
#include "platform/shell/navigation_policy.h"

namespace corvelle::shell {
namespace {

HoldEvent holdEventOf(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      return HoldEvent::loadStarted;
    case WEBKIT_LOAD_COMMITTED:
      return HoldEvent::loadCommitted;
    case WEBKIT_LOAD_FINISHED:
      break;
  }
  return HoldEvent::loadFinished;
}

const char* requestUri(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

NavigationFacts factsOf(WebKitNavigationAction* action) {
  NavigationFacts facts;
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      facts.trigger = NavigationTrigger::link;
      break;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      facts.trigger = NavigationTrigger::form;
      break;
    default:
      facts.trigger = NavigationTrigger::other;
      break;
  }
  facts.userGesture = webkit_navigation_action_is_user_gesture(action);
  constexpr guint kMiddleButton = 2;
  facts.newWindowAsked =
      webkit_navigation_action_get_mouse_button(action) == kMiddleButton ||
      (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  return facts;
}

}  // namespace

// The rules themselves are in navigation_policy.h; this is how WebKit's signals map onto them.
// WebKit asks about navigations of every frame alike and says which frame a load is for only
// through the main frame's own events (load-changed, load-failed, and its main-resource
// response), so the main frame is judged there and everything else at the navigation decision.
gboolean GtkShellWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      return FALSE;
    }
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    if (request != nullptr && self->judgeMainFrameLoad(webkit_uri_request_get_uri(request))) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto target = parseUrl(requestUri(webkit_navigation_action_get_request(action)));
  const NavigationFacts facts = factsOf(action);

  if (facts.userGesture && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // In case the response becomes a download: it then follows the user's gesture.
    self->gestureNavigations_.note(requestUri(webkit_navigation_action_get_request(action)),
                                   GestureNavigations::Clock::now());
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The shell never opens a second window; the program decides what becomes of the address.
    webkit_policy_decision_ignore(decision);
    self->requestNewWindow(target ? &*target : nullptr, facts);
    return TRUE;
  }
  // A link the user asked to open in another window is such a request, and never moves this one.
  if (isNewWindowLink(target ? &*target : nullptr, facts)) {
    webkit_policy_decision_ignore(decision);
    self->requestNewWindow(&*target, facts);
    return TRUE;
  }
  if (!self->attributes_.checkNavigation) {
    return FALSE;
  }
  switch (judgeNavigation(target ? &*target : nullptr, facts, self->schemes())) {
    case NavigationVerdict::proceed:
    case NavigationVerdict::judgeLater:
      return FALSE;
    case NavigationVerdict::refuseQuietly:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case NavigationVerdict::checkNow:
      if (self->attributes_.checkNavigation(*target)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
  }
  return FALSE;
}

ShellSchemes GtkShellWindow::schemes() const {
  return ShellSchemes{kAssetScheme, linkSchemes_};
}

bool GtkShellWindow::isAllowedUrl(const Url& target) const {
  return !attributes_.isAllowedUrl || attributes_.isAllowedUrl(target);
}

bool GtkShellWindow::judgeMainFrameLoad(const char* uri) {
  // The window leaves its page for an empty one to give the page its unload.
  if (closing_ == Closing::unloading) {
    return true;
  }
  if (!attributes_.checkNavigation && !attributes_.isAllowedUrl) {
    return true;
  }
  const std::string address = uri != nullptr ? uri : "";
  auto target = parseUrl(address);
  if (!target) {
    return false;
  }
  if (isAllowedUrl(*target)) {
    return true;
  }
  // A refused load is judged at its response and again at the failure that follows it; the
  // address goes to the system once.
  if (address != handedOver_ && mayHandOverRefusedMainFrameLoad(*target) &&
      attributes_.checkNavigation) {
    handedOver_ = address;
    (void)attributes_.checkNavigation(*target);
  }
  return false;
}

void GtkShellWindow::requestNewWindow(const Url* target, const NavigationFacts& facts) {
  if (target != nullptr && mayRequestNewWindow(facts) && attributes_.newWindowHook) {
    attributes_.newWindowHook(*target);
  }
}

// The main frame's address is known for certain only from its commit on: for a load the page
// started, the web view still reports the old address when the load starts, and a redirect is
// reported after its request has left. So refused loads are caught at their response or failure.
void GtkShellWindow::onLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  const char* uri = webkit_web_view_get_uri(webView);
  self->stepHold(holdEventOf(event), uri);
  if (self->closing_ == Closing::unloading) {
    if (event == WEBKIT_LOAD_FINISHED && g_strcmp0(uri, "about:blank") == 0) {
      self->unloadDone();
    }
    return;
  }
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->handedOver_.clear();
      self->loadFailed_ = false;
      return;
    case WEBKIT_LOAD_REDIRECTED:
      return;
    case WEBKIT_LOAD_COMMITTED:
      self->mainFrameCommitted(uri != nullptr ? uri : "");
      return;
    case WEBKIT_LOAD_FINISHED:
      // A failed load finishes too, and so does the failure page shown in its place.
      if (!self->loadFailed_ && !self->failurePage_->shown()) {
        self->mainFrameLoaded(uri != nullptr ? uri : "");
      }
      return;
  }
}

void GtkShellWindow::mainFrameLoaded(const std::string& uri) {
  auto page = parseUrl(uri);
  if (!page) {
    return;
  }
  // The built-in pages have nothing to check: the choice waits for the first page from the web,
  // which by now is on screen, and the dictionaries for the writer's first input into it.
  if (!spellingStarted_ && (page->scheme() == "https" || page->scheme() == "http")) {
    spellingStarted_ = true;
    enableSpellCheckingOnFirstInput(webView_);
  }
  if (attributes_.pageLoadedHook && isAllowedUrl(*page)) {
    attributes_.pageLoadedHook(*page);
  }
}

void GtkShellWindow::mainFrameCommitted(const std::string& uri) {
  committedUri_ = uri;
  if (!mainFrameReturn_.mustLeave(uri)) {
    return;
  }
  core_.backend().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->returnToLastAllowedPage();
    }
  });
}

void GtkShellWindow::returnToLastAllowedPage() {
  if (webView_ == nullptr || closing_ == Closing::unloading) {
    return;
  }
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(webView_));
  const char* backUri = back != nullptr ? webkit_back_forward_list_item_get_uri(back) : nullptr;
  const WayBack way = mainFrameReturn_.wayBack(
      committedUri_, backUri != nullptr ? std::optional<std::string_view>(backUri) : std::nullopt);
  switch (way.kind) {
    case WayBackKind::none:
      return;
    case WayBackKind::historyBack:
      webkit_web_view_go_back(webView_);
      return;
    case WayBackKind::load:
      webkit_web_view_load_uri(webView_, way.address.c_str());
      return;
  }
}

gboolean GtkShellWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->stepHold(HoldEvent::loadFailed, uri);
  self->loadFailed_ = true;
  if (self->closing_ == Closing::unloading) {
    // The page is gone all the same: the old load ended, or the empty page could not be shown.
    if (g_strcmp0(uri, "about:blank") == 0) {
      self->unloadDone();
    }
    return TRUE;
  }
  // A navigation checkNavigation refused ends here too; the page stays as it was, without an error
  // page.
  if (error != nullptr && error->domain == WEBKIT_POLICY_ERROR) {
    return TRUE;
  }
  // A load that another load replaced (a retry, a new click) or whose authentication challenge
  // was cancelled is no failure to show; a refused address still goes to the system.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    (void)self->judgeMainFrameLoad(uri);
    return TRUE;
  }
  // A main-frame load that failed before any response: a refused address has gone to the
  // system and the window stays on its page; an allowed one gets the failure page.
  return self->judgeMainFrameLoad(uri) ? self->showLoadFailure(uri, error) : TRUE;
}

GtkWidget* GtkShellWindow::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  auto target = parseUrl(requestUri(webkit_navigation_action_get_request(action)));
  self->requestNewWindow(target ? &*target : nullptr, factsOf(action));
  return nullptr;
}

// An authentication challenge arrives before the response that the main frame's check judges,
// and in frames, which that check never sees. The engine's own prompt would show the
// challenger's text over the window and send what the user types there, so only the service
// may ask (see mayPromptForCredentials); every other challenge is cancelled unseen. Proxy
// challenges come from the user's own proxy and keep the engine's prompt.
gboolean GtkShellWindow::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                        gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (webkit_authentication_request_is_for_proxy(request)) {
    return FALSE;
  }
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  std::string text;
  if (origin != nullptr) {
    const char* protocol = webkit_security_origin_get_protocol(origin);
    const char* host = webkit_security_origin_get_host(origin);
    const guint16 port = webkit_security_origin_get_port(origin);
    if (protocol != nullptr && host != nullptr) {
      text = std::string(protocol) + "://" + host;
      if (port != 0) {
        text += ":" + std::to_string(port);
      }
    }
    webkit_security_origin_unref(origin);
  }
  if (auto challenger = parseUrl(text);
      challenger &&
      mayPromptForCredentials(*challenger, self->isAllowedUrl(*challenger), kAssetHost)) {
    return FALSE;
  }
  webkit_authentication_request_cancel(request);
  return TRUE;
}

}  // namespace corvelle::shell
