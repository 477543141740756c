#include "src/navigation_gate.h"

#include "config/app_config.h"

namespace corvelle {

bool isAllowedUrl(const Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme == kAssetScheme) {
    return true;
  }
  if (!url.hasHost()) {
    return false;
  }
  const std::string_view host = url.hostText();
  if (scheme == "http") {
    return host == kAssetHost;
  }
  if (scheme == "https") {
    const std::string_view service = serviceHost();
    return host == service || host == "www." + std::string(service) || host == kAssetHost;
  }
  return false;
}

bool isHandedToSystem(const Url& url) {
  const std::string_view scheme = url.scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel" ||
         scheme == kLinkScheme;
}

bool checkNavigation(const Url& url, BrowserLauncher* launcher) {
  if (isAllowedUrl(url)) {
    return true;
  }
  if (launcher != nullptr && isHandedToSystem(url)) {
    (void)launcher->openUrl(url.href());
  }
  return false;
}

void handleNewWindowRequest(const Url& url, BrowserLauncher* launcher) {
  if (launcher != nullptr && isHandedToSystem(url)) {
    (void)launcher->openUrl(url.href());
  }
}

}  // namespace corvelle
