#include "platform/shell/gtk/gtk_preconnect.h"

#include <gtk/gtk.h>

#include "platform/base/url.h"
#include "platform/shell/gtk/gobject_ptr.h"

namespace corvelle::shell {
namespace {

gboolean refuseEveryNavigation(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType, gpointer) {
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

// WebKitGTK has no call for this. What it does have: when the application asks a view to load an
// address, the engine's network process starts connecting to that server at once, before the
// navigation is even decided on. A view of its own that asks for the address and refuses every
// navigation therefore opens the connection and sends nothing. Its first TLS connection is also
// when the network process reads the system's certificate store; done here, all of that runs
// while the web process is still starting, instead of after the start page has moved on.
void preconnect(WebKitWebView* window, const std::string& url) {
  auto target = parseUrl(url);
  if (window == nullptr || !target || (target->scheme() != "https" && target->scheme() != "http")) {
    return;
  }
  GObjectPtr<GtkWidget> view(GTK_WIDGET(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", window, nullptr))));
  g_signal_connect(view.get(), "decide-policy", G_CALLBACK(refuseEveryNavigation), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view.get()), target->href().c_str());
  // The engine asked for the connection when the load began; it does not need the view for it.
  gtk_widget_destroy(view.get());
}

}  // namespace corvelle::shell
