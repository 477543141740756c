/*
 * Turns sign-in links into navigations of the main window. Links come from the handler's notices
 * or from its current links at set-up, and both routes meet in handleSignInLinks, which checks
 * each one before using it. A second start only feeds its arguments to the link handler and raises
 * the window.
 */
#include "src/sign_in.h"

#include <algorithm>

#include "config/app_config.h"
#include "platform/base/form_urlencoded.h"
#include "platform/link_scheme/link_handler.h"
#include "src/main_window.h"

namespace corvelle {
namespace {

bool isVerifierCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

link_scheme::LinkSchemeHandler* linkHandlerOf(const shell::AppHandle& app) {
  return app.component<link_scheme::LinkSchemeHandler>("deep-link");
}

void bringToFront(shell::Window& window) {
  (void)window.unminimize();
  (void)window.setFocus();
}

}  // namespace

std::optional<std::string> signInVerifier(const Url& link) {
  // The parser lower-cases the scheme but keeps the host of a non-web scheme as written.
  if (link.scheme() != kLinkScheme || !link.hasHost() || link.hostText() != "auth") {
    return std::nullopt;
  }
  const auto query = link.query();
  if (!query) {
    return std::nullopt;
  }
  auto verifier = findFirstFormValue(*query, "verifier");
  // The empty check is needed because all_of is true for an empty range. The character check lets
  // signInTarget insert the value without escaping: "a&b" is refused, so it cannot add a second
  // query parameter.
  if (!verifier || verifier->empty() || verifier->size() > kMaxVerifierLength ||
      !std::all_of(verifier->begin(), verifier->end(), isVerifierCharacter)) {
    return std::nullopt;
  }
  return verifier;
}

std::string signInTarget(std::string_view verifier) {
  return std::string(serviceOrigin()) +
         "/login?neon_auth_session_verifier=" + std::string(verifier);
}

void handleSignInLinks(const shell::AppHandle& app, std::span<const Url> links) {
  for (const Url& link : links) {
    auto verifier = signInVerifier(link);
    if (!verifier) {
      continue;
    }
    // Looked up again for each link, so one that arrives while there is no main window is skipped
    // without an error.
    auto window = app.findWindow(kMainWindowLabel);
    if (!window) {
      continue;
    }
    if (auto target = parseUrl(signInTarget(*verifier))) {
      (void)window->navigate(*target);
    }
    // Runs even when the target did not parse or the navigation failed.
    bringToFront(*window);
  }
}

void onSecondLaunch(const shell::AppHandle& app, const std::vector<std::string>& arguments,
                    const std::string& workingDirectory) {
  (void)workingDirectory;
  if (auto* handler = linkHandlerOf(app)) {
    handler->extractLaunchLink(arguments);
  }
  // Raises the window for a start without a link too; after a qualifying link this merely repeats
  // the step.
  if (auto window = app.findWindow(kMainWindowLabel)) {
    bringToFront(*window);
  }
}

void wireSignIn(const shell::AppHandle& app) {
  auto* handler = linkHandlerOf(app);
  if (handler == nullptr) {
    return;
  }
  (void)handler->registerLinkSchemes();
  // The subscription holds its own copy of the application handle, for the life of the process.
  handler->subscribe([app](std::string_view notice) {
    if (auto links = link_scheme::decodeLinkNotice(notice)) {
      handleSignInLinks(app, *links);
    }
  });
  // Covers a link the handler already holds at set-up; an absent or empty list means there is
  // nothing to do.
  if (auto links = handler->currentLinks(); links && !links->empty()) {
    handleSignInLinks(app, *links);
  }
}

}  // namespace corvelle
