// The built-in start page moves on to the app page at once when the system is online, so its
// only picture is an empty background that lasts a few milliseconds. Painting it is not free: the
// engine draws a whole window of it, the program's main thread copies that drawing to the
// screen, and the start page's move to the app page waits behind both. So once the engine starts
// loading the start page, the window takes its web view off screen, and puts it back as soon as
// anything else happens: another page comes in, a load fails, the renderer ends, the start page
// has stayed for a moment after loading (no connection: its notice must show), or the hold has
// lasted too long. The window itself is on screen throughout, and so is the view until then, so
// that the engine has drawn it once and has its drawing ready for the app page.
#pragma once

#include <string>
#include <string_view>

namespace corvelle::shell {

enum class HoldEvent {
  loadStarted,
  loadCommitted,
  loadFinished,
  loadFailed,
  rendererEnded,
  settled,   // the moment after the start page loaded has passed
  timedOut,  // the hold's bound has passed
};

enum class HoldStep {
  keep,     // nothing to do
  hide,     // take the web view off screen: the hold begins
  settle,   // (re)start the short wait after the start page loaded
  release,  // put the web view back on screen; the hold is over for good
};

// The moment the start page may stay after loading before its view goes on screen, and the bound
// on the whole hold, counted from the first page's load.
inline constexpr unsigned kStartPageSettleMilliseconds = 150;
inline constexpr unsigned kStartPageHoldMilliseconds = 3000;

class StartPageHold {
 public:
  // Holds only when the window's first page is one of the program's own, on `ownScheme`, and
  // only once, for that first page.
  StartPageHold(std::string_view firstPage, std::string ownScheme);

  // The view is off screen.
  bool holding() const { return holding_; }
  // The hold may still begin or is on.
  bool pending() const { return armed_ || holding_; }
  // What the window does about `event`; `uri` is the main frame's address at that moment.
  HoldStep on(HoldEvent event, std::string_view uri);

 private:
  bool isOwnPage(std::string_view uri) const;

  std::string ownScheme_;
  bool armed_ = false;
  bool holding_ = false;
};

}  // namespace corvelle::shell
