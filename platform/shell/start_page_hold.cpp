#include "platform/shell/start_page_hold.h"

#include <utility>

#include "platform/base/url.h"

namespace corvelle::shell {

StartPageHold::StartPageHold(std::string_view firstPage, std::string ownScheme)
    : ownScheme_(std::move(ownScheme)) {
  armed_ = !ownScheme_.empty() && isOwnPage(firstPage);
}

bool StartPageHold::isOwnPage(std::string_view uri) const {
  auto page = parseUrl(uri);
  return page && page->scheme() == ownScheme_;
}

HoldStep StartPageHold::on(HoldEvent event, std::string_view uri) {
  // Every load of the whole run comes here: once the hold is over, nothing is looked at.
  if (!pending()) {
    return HoldStep::keep;
  }
  const bool ownPage = isOwnPage(uri);
  if (armed_) {
    // Before the start page's load starts, the view is on screen: only that load starts the
    // hold, and anything else ends the chance of one.
    armed_ = false;
    if ((event == HoldEvent::loadStarted || event == HoldEvent::loadCommitted) && ownPage) {
      holding_ = true;
      return HoldStep::hide;
    }
    return HoldStep::keep;
  }
  switch (event) {
    case HoldEvent::loadStarted:
    case HoldEvent::loadCommitted:
    case HoldEvent::loadFinished:
      if (!ownPage) {
        break;
      }
      return event == HoldEvent::loadFinished ? HoldStep::settle : HoldStep::keep;
    case HoldEvent::loadFailed:
    case HoldEvent::rendererEnded:
    case HoldEvent::settled:
    case HoldEvent::timedOut:
      break;
  }
  holding_ = false;
  return HoldStep::release;
}

}  // namespace corvelle::shell
