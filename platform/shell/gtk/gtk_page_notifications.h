// Notifications from the service's pages, shown through the desktop's notification service with
// the program's name and icon. The service's origins are granted them up front, so its pages never
// see a question; every other origin's request (a foreign frame's among them) is denied without a
// word. A click on a notice brings the window to the front and gives the page its click event.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/gtk_notifier.h"

namespace corvelle::shell {

class PageNotifications {
 public:
  // `serviceOrigins`: the origins the service's pages are served from; those the window allows
  // as service pages are granted notifications.
  PageNotifications(WebKitWebView* webView, WebKitWebContext* context,
                    const std::vector<std::string>& serviceOrigins,
                    const AllowListCheck& isAllowedUrl, std::string appName, std::string iconName);
  ~PageNotifications();
  PageNotifications(const PageNotifications&) = delete;
  PageNotifications& operator=(const PageNotifications&) = delete;

 private:
  void grantOrigins();
  void present(const std::string& token);
  static void onInitializePermissions(WebKitWebContext*, gpointer self);
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                      gpointer self);
  static gboolean onQueryPermission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                    gpointer self);
  static gboolean onShow(WebKitWebView*, WebKitNotification* notification, gpointer self);
  static void onPageClosed(WebKitNotification* notification, gpointer self);

  GObjectPtr<WebKitWebView> webView_;
  GObjectPtr<WebKitWebContext> context_;
  std::vector<std::string> granted_;
  DesktopNotifier notifier_;
  // What the desktop shows, by the notifier's number, and the page's notice behind it.
  std::map<std::uint64_t, GObjectPtr<WebKitNotification>> shown_;
};

}  // namespace corvelle::shell
