// The permission check every page-bridge request passes before it reaches a component.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.h"

namespace corvelle {
class Url;
}

namespace corvelle::shell {

// The texts a page receives when its call fails.
std::string refusalText(std::string_view wireName);   // "Command X not allowed by ACL"
std::string notFoundText(std::string_view wireName);  // "Command X not found"

// Glob match over labels: "*" any run of characters, "?" one character.
bool globMatch(std::string_view pattern, std::string_view text);

class PageAccess {
 public:
  // Resolves the records of the catalogue into a map from wire name to grants. `assetScheme`
  // and `assetHost` say which pages count as local.
  PageAccess(const PermissionCatalogue& catalogue, std::string assetScheme, std::string assetHost);

  bool checkPageAccess(std::string_view wireName, std::string_view windowLabel,
                       std::string_view webviewLabel, const Url& pageUrl) const;

 private:
  struct Grant {
    bool local = true;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> remoteUrls;
  };

  bool isLocal(const Url& pageUrl) const;

  std::string assetScheme_;
  std::string assetHost_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Grant>, std::less<>> grants_;
};

}  // namespace corvelle::shell
