// What the window's web view may load, and what happens to the rest: the engine's navigation and
// response decisions, load failures, new-window requests and certificate errors.
#include <memory>

#include "config/test_ca.h"
#include "platform/base/url.h"
#include "platform/shell/app_core.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/gtk_window.h"

namespace corvelle::shell {
namespace {

// A navigation to go on with once a certificate of the test CA has been accepted.
struct RetryNavigation {
  GObjectPtr<WebKitWebView> webView;
  std::string uri;
};

void onRetryEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RetryNavigation> retry(static_cast<RetryNavigation*>(data));
  GError* rawError = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &rawError));
  GErrorPtr error(rawError);
  if (error) {
    // No page could take the navigation (nothing is shown yet): load the address directly.
    webkit_web_view_load_uri(retry->webView.get(), retry->uri.c_str());
  }
}

}  // namespace

// WebKit asks about navigations of every frame alike and says which frame only once the response
// arrives. The hook is meant for the main frame (frames inside a page may show other sites), so:
// - a link the user clicked and a form submission are judged at once, before anything is sent,
//   in whatever frame they happen: following a link out of an embedded frame opens it outside;
// - other http and https navigations (an iframe loading, a script or a meta refresh moving the
//   page, a redirect) go ahead, and the hook judges the main frame's response, or its failure
//   when no response comes, so that nothing from elsewhere is ever shown in the window;
// - navigations that stay inside the engine (about:, data:, blob:, javascript:) go ahead;
// - every other scheme (mailto:, tel:, the program's own link scheme, file:, ...) is judged at
// once;
// - an address our URL parser refuses is refused without asking anybody: the engine might read
//   it differently from the gate.
gboolean GtkShellWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      return FALSE;
    }
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    if (request == nullptr || self->admitsMainFrame(webkit_uri_request_get_uri(request))) {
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
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  auto target = parseUrl(uri != nullptr ? uri : "");

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The shell never opens a second window; the program decides what becomes of the address.
    webkit_policy_decision_ignore(decision);
    if (target && self->attributes_.newWindowHook) {
      self->attributes_.newWindowHook(*target);
    }
    return TRUE;
  }
  if (!self->attributes_.navigationHook) {
    return FALSE;
  }
  if (!target) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const std::string_view scheme = target->scheme();
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  const bool judgedAtOnce = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                            kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                            kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  if ((scheme == "http" || scheme == "https") && !judgedAtOnce) {
    return FALSE;  // judged when the main frame's response or failure arrives
  }
  if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript") {
    return FALSE;
  }
  if (self->attributes_.navigationHook(*target)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

bool GtkShellWindow::admitsMainFrame(const char* uri) {
  if (!attributes_.navigationHook) {
    return true;
  }
  auto target = parseUrl(uri != nullptr ? uri : "");
  return target && attributes_.navigationHook(*target);
}

void GtkShellWindow::onLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(webView);
    static_cast<GtkShellWindow*>(data)->committedUri_ = uri != nullptr ? uri : "";
  }
}

gboolean GtkShellWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // A navigation the hook refused ends here too; the page stays as it was, without an error page.
  if (error != nullptr && error->domain == WEBKIT_POLICY_ERROR) {
    return TRUE;
  }
  // A load that another load replaced (a retry, a new click) is no failure to show.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return TRUE;
  }
  // A main-frame navigation that failed before any response: the hook decides now. A refused
  // address has gone to the hook's handler and the window stays on its page; an admitted one
  // gets the failure page.
  return self->admitsMainFrame(uri) ? self->showLoadFailure(uri, error) : TRUE;
}

GtkWidget* GtkShellWindow::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (auto target = parseUrl(uri != nullptr ? uri : "");
      target && self->attributes_.newWindowHook) {
    self->attributes_.newWindowHook(*target);
  }
  return nullptr;
}

gboolean GtkShellWindow::onTlsError(WebKitWebView* webView, gchar* uri,
                                    GTlsCertificate* certificate, GTlsCertificateFlags,
                                    gpointer data) {
  // Only a test build carries an extra CA. A certificate that chains to it and names the host
  // is accepted for that host; everything else keeps the engine's refusal.
  const std::string_view caPem = testCaCertificate();
  if (caPem.empty() || certificate == nullptr || uri == nullptr) {
    return FALSE;
  }
  auto target = parseUrl(uri);
  if (!target || target->hostname().empty()) {
    return FALSE;
  }
  GError* rawError = nullptr;
  GObjectPtr<GTlsCertificate> ca(
      g_tls_certificate_new_from_pem(caPem.data(), static_cast<gssize>(caPem.size()), &rawError));
  GErrorPtr error(rawError);
  if (!ca) {
    return FALSE;
  }
  std::string host = target->hostname();
  if (host.size() > 2 && host.front() == '[') {
    host = host.substr(1, host.size() - 2);
  }
  GObjectPtr<GSocketConnectable> identity(g_network_address_new(host.c_str(), 443));
  if (g_tls_certificate_verify(certificate, identity.get(), ca.get()) != 0) {
    return FALSE;
  }
  auto* self = static_cast<GtkShellWindow*>(data);
  webkit_web_context_allow_tls_certificate_for_host(self->context_, certificate, host.c_str());
  // The first connection to the test service is the start page's move to the application page,
  // which replaces the start page. Going on the same way keeps the start page out of the
  // window's history; a fresh load would leave it behind, and going back would return to it.
  const std::string retryScript =
      "location.replace(" +
      nlohmann::json(std::string(uri))
          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
      ");";
  auto retry = std::make_unique<RetryNavigation>(RetryNavigation{
      GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(webView))), std::string(uri)});
  webkit_web_view_evaluate_javascript(webView, retryScript.c_str(), -1, nullptr, nullptr, nullptr,
                                      onRetryEvaluated, retry.release());
  return TRUE;
}

}  // namespace corvelle::shell
