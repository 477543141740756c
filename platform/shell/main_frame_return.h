// Where a window's main frame may stay, written once for every backend: never on an address that
// isAllowedUrl refuses. The rules that judge a navigation before it starts (navigation_policy.h)
// cannot catch everything: some routes commit without asking anybody (about:blank, a data: or
// blob: document the page made), a cancel can come after the request has left, and a redirect or
// a certificate page may slip past it. So every backend reports what its main frame shows, and
// when that is refused it takes the way back this answers, from the event loop rather than inside
// the engine's own report.
//
// A backend reports nothing while its page is being let go: the empty document the window leaves
// the page for, so that the page runs its unload, is the program's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app.h"

namespace corvelle::shell {

enum class WayBackKind {
  none,         // nothing to do: something allowed is shown, or there is nowhere allowed to go
  historyBack,  // the previous history entry is the page to return to: its state comes back
  load,         // load `address` afresh
};

struct WayBack {
  WayBackKind kind = WayBackKind::none;
  std::string address;  // load: the page to load
  bool operator==(const WayBack&) const = default;
};

class MainFrameReturn {
 public:
  // `firstPage`: the window's first address, the way back before any allowed page was shown. An
  // unset `isAllowedUrl` allows every address, as the window's does.
  MainFrameReturn(std::string firstPage, AllowListCheck isAllowedUrl);

  // The main frame shows `uri` now (it committed, or its address changed). True when it may not
  // stay there: the backend then asks wayBack() from the event loop.
  bool mustLeave(std::string_view uri);

  // The program writes a document of its own into the view at about:blank (the failure page).
  // That is no place to return from, until an allowed page is shown again.
  void ownDocumentShown() { ownDocument_ = true; }

  // How to leave `shownNow` (the address shown by the time the loop comes round) for
  // lastAllowedPage(). `backEntry`: the address of the history's previous entry, where the
  // engine says it. Nothing when the page has moved on to an allowed address meanwhile, and
  // nothing when the way back is refused too: the window never bounces between two refused
  // addresses.
  WayBack wayBack(std::string_view shownNow, std::optional<std::string_view> backEntry) const;

  // The last allowed page the main frame showed; before any, the first page. Also what a page
  // whose renderer died loads again.
  const std::string& lastAllowedPage() const {
    return lastAllowed_.empty() ? firstPage_ : lastAllowed_;
  }

 private:
  bool allows(std::string_view uri) const;
  // Allowed, or a document that is no place to return from.
  bool staysOn(std::string_view uri) const;

  std::string firstPage_;
  AllowListCheck isAllowedUrl_;
  std::string lastAllowed_;
  bool ownDocument_ = false;
};

}  // namespace corvelle::shell
