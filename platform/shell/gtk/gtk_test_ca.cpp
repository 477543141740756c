// A test build carries an extra CA, for the local stand-in of the service: a certificate that
// chains to it and names the host is accepted for that host, and the refused load goes on. A
// release build has no such CA, and every certificate error keeps the engine's refusal.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "config/test_ca.h"
#include "platform/base/url.h"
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
