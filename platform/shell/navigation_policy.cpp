#include "platform/shell/navigation_policy.h"

#include <algorithm>

#include "platform/base/url.h"

namespace corvelle::shell {
namespace {

bool isWeb(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

bool staysInEngine(std::string_view scheme) {
  return scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript";
}

// Addresses that only mean something to another program on the system.
bool isHandOverScheme(std::string_view scheme, const ShellSchemes& schemes) {
  return scheme == "mailto" || scheme == "tel" ||
         std::ranges::find(schemes.linkSchemes, scheme) != schemes.linkSchemes.end();
}

}  // namespace

NavigationVerdict judgeNavigation(const Url* target, const NavigationFacts& facts,
                                  const ShellSchemes& schemes) {
  if (target == nullptr) {
    return NavigationVerdict::refuseQuietly;
  }
  const std::string_view scheme = target->scheme();
  if (staysInEngine(scheme)) {
    return NavigationVerdict::proceed;
  }
  if (scheme == schemes.assetScheme) {
    return NavigationVerdict::checkNow;
  }
  if (isWeb(scheme)) {
    const bool userFollowed = facts.userGesture && facts.trigger != NavigationTrigger::other;
    return userFollowed ? NavigationVerdict::checkNow : NavigationVerdict::judgeLater;
  }
  if (isHandOverScheme(scheme, schemes)) {
    return facts.userGesture ? NavigationVerdict::checkNow : NavigationVerdict::refuseQuietly;
  }
  return NavigationVerdict::refuseQuietly;
}

bool mayRequestNewWindow(const NavigationFacts& facts) {
  return facts.userGesture;
}

bool isNewWindowLink(const Url* target, const NavigationFacts& facts) {
  if (target == nullptr || !facts.newWindowAsked || facts.trigger != NavigationTrigger::link) {
    return false;
  }
  const std::string_view scheme = target->scheme();
  return isWeb(scheme) || scheme == "mailto" || scheme == "tel";
}

bool frameMayHandOver(const Url& target, const ShellSchemes& schemes) {
  return std::ranges::find(schemes.linkSchemes, target.scheme()) == schemes.linkSchemes.end();
}

bool mayHandOverRefusedMainFrameLoad(const Url& target) {
  return isWeb(target.scheme());
}

bool mayPromptForCredentials(const Url& origin, bool allowed, std::string_view assetHost) {
  return allowed && origin.scheme() == "https" && origin.hostText() != assetHost;
}

}  // namespace corvelle::shell
