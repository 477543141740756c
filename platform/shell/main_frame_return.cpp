#include "platform/shell/main_frame_return.h"

#include <utility>

#include "platform/base/url.h"

namespace corvelle::shell {
namespace {

constexpr std::string_view kEmptyDocument = "about:blank";

}  // namespace

MainFrameReturn::MainFrameReturn(std::string firstPage, AllowListCheck isAllowedUrl)
    : firstPage_(std::move(firstPage)), isAllowedUrl_(std::move(isAllowedUrl)) {}

bool MainFrameReturn::allows(std::string_view uri) const {
  auto url = parseUrl(uri);
  return url && (!isAllowedUrl_ || isAllowedUrl_(*url));
}

bool MainFrameReturn::staysOn(std::string_view uri) const {
  if (allows(uri)) {
    return true;
  }
  // The empty document a new view starts with, before its first page, and the program's own
  // document: neither is the page's doing.
  return uri == kEmptyDocument && (lastAllowed_.empty() || ownDocument_);
}

bool MainFrameReturn::mustLeave(std::string_view uri) {
  if (allows(uri)) {
    lastAllowed_ = std::string(uri);
    ownDocument_ = false;
    return false;
  }
  return !staysOn(uri);
}

WayBack MainFrameReturn::wayBack(std::string_view shownNow,
                                 std::optional<std::string_view> backEntry) const {
  if (staysOn(shownNow)) {
    return {};
  }
  const std::string& destination = lastAllowedPage();
  if (!allows(destination)) {
    return {};
  }
  // Going back in the history, where the page to return to is the one just left, keeps that
  // page's state (what the writer typed, where the view was).
  if (backEntry && *backEntry == destination) {
    return {WayBackKind::historyBack, {}};
  }
  return {WayBackKind::load, destination};
}

}  // namespace corvelle::shell
