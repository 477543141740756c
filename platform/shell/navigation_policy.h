// The window's own security rules about navigations, shared by every backend. The program's
// isAllowedUrl and checkNavigation decide which addresses the window may show; these rules decide
// when checkNavigation is asked at all and what the shell refuses on its own. What the main frame
// may never stay on is in main_frame_return.h.
//
// The engines tell the shell about a navigation before anything is sent, but not always in
// which frame it happens. So:
// - a link the user clicked or a form the user submitted is judged at once, in any frame:
//   following a link out of an embedded frame opens it outside, and nothing is sent first;
// - other http(s) navigations (scripts, frame addresses, redirects, reloads, history) go ahead
//   and are judged when the main frame starts loading them or its response arrives; frames
//   inside a page may show other sites;
// - addresses that stay inside the engine (about:, data:, blob:, javascript:) go ahead; the
//   main frame is taken back when it commits to one the window does not allow;
// - nothing reaches the system's handlers without a user gesture, except a main-frame http(s)
//   navigation, and only http, https, mailto, tel and the program's own link schemes ever do.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvelle {
class Url;
}

namespace corvelle::shell {

enum class NavigationTrigger { link, form, other };

struct NavigationFacts {
  NavigationTrigger trigger = NavigationTrigger::other;
  bool userGesture = false;
  // The user asked for another window: the middle button, or Ctrl or Shift held.
  bool newWindowAsked = false;
};

enum class NavigationVerdict {
  proceed,        // stays inside the engine; nobody is asked
  checkNow,       // checkNavigation decides now, before anything is sent
  judgeLater,     // goes ahead; the main frame's load of it is judged when it starts
  refuseQuietly,  // cancelled, and nothing is handed to the system
};

struct ShellSchemes {
  std::string_view assetScheme;              // the shell's own scheme for the built-in files
  std::span<const std::string> linkSchemes;  // the program's own link schemes
};

// `target` is null when the engine's address is no URL by the URL Standard: the engine might
// read it differently from the program, so it is refused.
NavigationVerdict judgeNavigation(const Url* target, const NavigationFacts& facts,
                                  const ShellSchemes& schemes);

// A page asked for a new window. The program hears of it only after a user gesture.
bool mayRequestNewWindow(const NavigationFacts& facts);

// A link the user asked to open in another window (see NavigationFacts::newWindowAsked) is a
// new-window request rather than a navigation of the window, for web, mail and phone addresses;
// any other address takes the ordinary way.
bool isNewWindowLink(const Url* target, const NavigationFacts& facts);

// Whether an address that a frame other than the top document navigates to, or asks a new window
// for, may reach checkNavigation. Such a frame may show any site, and the program's own links carry
// sign-ins into the window: a frame never hands one over, whatever the gesture. The top document
// keeps the gesture rule. Engines that say which frame navigates apply this.
bool frameMayHandOver(const Url& target, const ShellSchemes& schemes);

// A main-frame load the window does not allow is refused; checkNavigation (which hands the address
// to the system) hears of it only when it is an http(s) address.
bool mayHandOverRefusedMainFrameLoad(const Url& target);

// Whether the engine may ask the user for credentials for `origin` (an http authentication
// challenge or a client certificate): only for https origins the window allows, and never for
// the built-in files' host, which nothing legitimately serves over the network.
bool mayPromptForCredentials(const Url& origin, bool allowed, std::string_view assetHost);

}  // namespace corvelle::shell
