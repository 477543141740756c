#include "src/navigation_gate.h"

#include "config/app_config.h"

namespace corvelle {

AssetHostOverWeb assetHostOverWebFor(std::string_view assetOrigin) {
  auto origin = parseUrl(assetOrigin);
  const bool web = origin && (origin->scheme() == "http" || origin->scheme() == "https");
  return web ? AssetHostOverWeb::servedByShell : AssetHostOverWeb::notServed;
}

bool isAllowedUrl(const Url& url, AssetHostOverWeb assetHost) {
  const std::string_view scheme = url.scheme();
  if (scheme == kAssetScheme) {
    return true;
  }
  if (!url.hasHost()) {
    return false;
  }
  const std::string_view host = url.hostText();
  const bool assetHostServed = assetHost == AssetHostOverWeb::servedByShell;
  if (scheme == "http") {
    return assetHostServed && host == kAssetHost;
  }
  if (scheme == "https") {
    const std::string_view service = serviceHost();
    return host == service || host == "www." + std::string(service) ||
           (assetHostServed && host == kAssetHost);
  }
  return false;
}

bool isHandedToSystem(const Url& url) {
  const std::string_view scheme = url.scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel" ||
         scheme == kLinkScheme;
}

bool checkNavigation(const Url& url, BrowserLauncher* launcher, AssetHostOverWeb assetHost) {
  if (isAllowedUrl(url, assetHost)) {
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
