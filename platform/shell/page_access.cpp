/*
 * Decides whether a page may call a command. The constructor flattens the permission catalogue
 * into grants_, a table from command name to the grants that allow it, so a check looks up one
 * command and tests its grants. checkPageAccess() combines the page's origin with glob matches on
 * window or webview labels, and a command without an entry is refused.
 */
#include "platform/shell/page_access.h"

#include <algorithm>
#include <set>

#include "platform/base/url.h"

namespace corvelle::shell {
namespace {

// Expands permission and permission-set ids into the wire names they allow.
std::set<std::string> commandsOf(const PermissionCatalogue& catalogue,
                                 const std::vector<std::string>& ids) {
  std::set<std::string> commands;
  // Ids are pushed in reverse so that pop_back takes them in their listed order.
  std::vector<std::string> pending(ids.rbegin(), ids.rend());
  std::set<std::string> seen;
  while (!pending.empty()) {
    std::string id = std::move(pending.back());
    pending.pop_back();
    // Each id is expanded once, so sets that contain each other still come to an end. An id that
    // matches no set or permission adds nothing.
    if (!seen.insert(id).second) {
      continue;
    }
    for (const auto& set : catalogue.sets) {
      if (set.id == id) {
        pending.insert(pending.end(), set.permissions.rbegin(), set.permissions.rend());
      }
    }
    for (const auto& permission : catalogue.permissions) {
      if (permission.id == id) {
        commands.insert(permission.commands.begin(), permission.commands.end());
      }
    }
  }
  return commands;
}

}  // namespace

std::string refusalText(std::string_view wireName) {
  return "Command " + std::string(wireName) + " not allowed by ACL";
}

std::string notFoundText(std::string_view wireName) {
  return "Command " + std::string(wireName) + " not found";
}

bool globMatch(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the latest "*".
  size_t p = 0;
  size_t t = 0;
  size_t starAt = std::string_view::npos;
  size_t resumeAt = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = t;
    } else if (starAt != std::string_view::npos) {
      // On a mismatch the latest star swallows one more character and matching restarts behind it.
      // For "a*bc" and "abbc", the star first takes nothing, "c" fails against the second "b", and
      // with one "b" swallowed the rest fits.
      p = starAt + 1;
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  // Stars left over match the empty rest, so "a*" accepts "a".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

PageAccess::PageAccess(const PermissionCatalogue& catalogue, std::string assetScheme,
                       std::string assetHost)
    : assetScheme_(std::move(assetScheme)), assetHost_(std::move(assetHost)) {
  for (const auto& record : catalogue.records) {
    std::set<std::string> allowed = commandsOf(catalogue, record.granted);
    // A denial beats a grant within the same record; another record can still grant the command.
    for (const auto& denied : commandsOf(catalogue, record.denied)) {
      allowed.erase(denied);
    }
    for (const auto& command : allowed) {
      grants_[command].push_back(
          Grant{record.local, record.windows, record.webviews, record.remoteUrls});
    }
  }
}

// Scheme and host must both match exactly.
bool PageAccess::isLocal(const Url& pageUrl) const {
  return pageUrl.scheme() == assetScheme_ && pageUrl.hostname() == assetHost_;
}

bool PageAccess::checkPageAccess(std::string_view wireName, std::string_view windowLabel,
                                 std::string_view webviewLabel, const Url& pageUrl) const {
  const bool local = isLocal(pageUrl);
  std::lock_guard lock(mutex_);
  auto found = grants_.find(wireName);
  if (found == grants_.end()) {
    return false;
  }
  auto matchesAny = [](const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return globMatch(pattern, text); });
  };
  // One grant has to fit both origin and label; halves of two grants do not add up. A remote grant
  // does not cover a local page, even with the pattern "*", and a grant with no label patterns
  // matches nothing.
  return std::any_of(found->second.begin(), found->second.end(), [&](const Grant& grant) {
    bool originMatches =
        grant.local ? local
                    : !local && std::any_of(grant.remoteUrls.begin(), grant.remoteUrls.end(),
                                            [&](const std::string& pattern) {
                                              return globMatch(pattern, pageUrl.href());
                                            });
    return originMatches &&
           (matchesAny(grant.windows, windowLabel) || matchesAny(grant.webviews, webviewLabel));
  });
}

}  // namespace corvelle::shell
