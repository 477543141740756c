#include "platform/shell/gtk/gtk_page_notifications.h"

#include <algorithm>
#include <memory>

#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/shell/page_permissions.h"

namespace corvelle::shell {

PageNotifications::PageNotifications(WebKitWebView* webView, WebKitWebContext* context,
                                     const std::vector<std::string>& serviceOrigins,
                                     const AllowListCheck& isAllowedUrl, std::string appName,
                                     std::string iconName)
    : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView))),
      context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))),
      notifier_(std::move(appName), std::move(iconName)) {
  for (const std::string& origin : serviceOrigins) {
    auto url = parseUrl(origin);
    // The grant is the engine's per origin; only the service's own pages are given it (a top
    // document there is what the window allows). A frame of another origin never is.
    if (url && isServicePage(*url, !isAllowedUrl || isAllowedUrl(*url), kAssetHost)) {
      granted_.push_back(origin);
    }
  }
  grantOrigins();
  // The engine asks again for every web process it starts.
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(onInitializePermissions), this);
  g_signal_connect(webView, "permission-request", G_CALLBACK(onPermissionRequest), this);
  g_signal_connect(webView, "show-notification", G_CALLBACK(onShow), this);
  g_signal_connect(webView, "query-permission-state", G_CALLBACK(onQueryPermission), this);
}

PageNotifications::~PageNotifications() {
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  g_signal_handlers_disconnect_by_data(webView_.get(), this);
  for (auto& [number, notification] : shown_) {
    g_signal_handlers_disconnect_by_data(notification.get(), this);
  }
}

void PageNotifications::grantOrigins() {
  GList* allowed = nullptr;
  for (const std::string& origin : granted_) {
    allowed = g_list_append(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  webkit_web_context_initialize_notification_permissions(context_.get(), allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void PageNotifications::onInitializePermissions(WebKitWebContext*, gpointer data) {
  static_cast<PageNotifications*>(data)->grantOrigins();
}

gboolean PageNotifications::onPermissionRequest(WebKitWebView* webView,
                                                WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<PageNotifications*>(data);
  // Every other kind of request is left to the engine's default, which denies it.
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    return FALSE;
  }
  // The request does not say who asks. The engine passes on only the requests of documents of
  // the top document's own origin (a frame of another origin is refused before it gets here,
  // and the origins it is told about answer from the grant above), so the main frame's page is
  // the one to judge. A page's call is answered at once, without a question.
  const char* uri = webkit_web_view_get_uri(webView);
  auto page = parseUrl(uri != nullptr ? uri : "");
  if (page && std::find(self->granted_.begin(), self->granted_.end(), page->origin()) !=
                  self->granted_.end()) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean PageNotifications::onQueryPermission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                              gpointer data) {
  auto* self = static_cast<PageNotifications*>(data);
  if (g_strcmp0(webkit_permission_state_query_get_name(query), "notifications") != 0) {
    return FALSE;  // the engine's default
  }
  // The page asks what it would be told (the Permissions API, and a request's first step): the
  // engine's answer would be "prompt" for everybody, and a request would then be refused.
  GCharPtr origin(
      webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query)));
  const bool granted = origin && std::find(self->granted_.begin(), self->granted_.end(),
                                           origin.get()) != self->granted_.end();
  webkit_permission_state_query_finish(
      query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

gboolean PageNotifications::onShow(WebKitWebView*, WebKitNotification* notification,
                                   gpointer data) {
  auto* self = static_cast<PageNotifications*>(data);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  GObjectPtr<WebKitNotification> held(WEBKIT_NOTIFICATION(g_object_ref(notification)));
  auto number = std::make_shared<std::uint64_t>(0);
  // The notifier's callbacks never outlive it, and it lives and dies with this object.
  *number = self->notifier_.pageNotice(
      boundedNoticeText(title != nullptr ? title : "", kMaxNoticeTitleBytes),
      boundedNoticeText(body != nullptr ? body : "", kMaxNoticeBodyBytes),
      [self, number](const std::string& token) {
        auto found = self->shown_.find(*number);
        self->present(token);
        if (found != self->shown_.end()) {
          webkit_notification_clicked(found->second.get());
        }
      },
      [self, number] {
        // Gone from the desktop: the page hears of it as the notice's close.
        auto found = self->shown_.find(*number);
        if (found == self->shown_.end()) {
          return;
        }
        GObjectPtr<WebKitNotification> gone = std::move(found->second);
        self->shown_.erase(found);
        g_signal_handlers_disconnect_by_data(gone.get(), self);
        webkit_notification_close(gone.get());
      });
  // Its own copy of the number: the notifier drops its callbacks (and `number`) when the desktop
  // cannot show the notice.
  g_object_set_data_full(G_OBJECT(notification), "corvelle-notice", new std::uint64_t(*number),
                         [](gpointer value) { delete static_cast<std::uint64_t*>(value); });
  g_signal_connect(notification, "closed", G_CALLBACK(onPageClosed), self);
  self->shown_[*number] = std::move(held);
  return TRUE;  // the engine shows nothing of its own
}

void PageNotifications::onPageClosed(WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<PageNotifications*>(data);
  const auto* number = static_cast<const std::uint64_t*>(
      g_object_get_data(G_OBJECT(notification), "corvelle-notice"));
  if (number == nullptr) {
    return;
  }
  const std::uint64_t key = *number;
  self->notifier_.closePageNotice(key);
  g_signal_handlers_disconnect_by_data(notification, self);
  self->shown_.erase(key);  // may drop the last reference to the notification
}

void PageNotifications::present(const std::string& token) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(webView_.get()));
  if (!GTK_IS_WINDOW(toplevel)) {
    return;
  }
  // The desktop's token from the click lets the window take the focus where focus-stealing
  // prevention would only flag it.
  if (!token.empty()) {
    gtk_window_set_startup_id(GTK_WINDOW(toplevel), token.c_str());
  }
  gtk_window_present(GTK_WINDOW(toplevel));
  gtk_widget_grab_focus(GTK_WIDGET(webView_.get()));
}

}  // namespace corvelle::shell
