// The sign-in hand-off. A sign-in that runs in the system browser ends with a link of the
// program's own scheme, "corvelle://auth?verifier=...". Whether it arrives with this start or
// with a later one forwarded by the single-instance guard, the verifier is taken out of it, the
// main window opens the service's sign-in page with it, and the window comes to the front.
// Nothing on any of these paths is shown or logged: a link that does not qualify is ignored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/url.h"
#include "platform/shell/app.h"

namespace corvelle {

// A verifier is 1 to 200 characters from A-Z, a-z, 0-9, "-" and "_".
inline constexpr std::size_t kMaxVerifierLength = 200;

// The verifier a sign-in link carries: scheme "corvelle", host exactly "auth", and the decoded
// value of the query's first "verifier" pair, which alone decides. Nothing when the link does
// not qualify.
std::optional<std::string> signInVerifier(const Url& link);

// The service's sign-in page for `verifier`, which is inserted as it is.
std::string signInTarget(std::string_view verifier);

// Acts on each link in order: a qualifying one navigates the main window to its sign-in target;
// then the window is un-minimised and focused. Never fails.
void handleSignInLinks(const shell::AppHandle& app, std::span<const Url> links);

// A second start forwarded by the single-instance guard: a link among its arguments (program
// path first) reaches handleSignInLinks through the link handler's notice, and the main window
// comes to the front either way. The working directory is not used.
void onSecondLaunch(const shell::AppHandle& app, const std::vector<std::string>& arguments,
                    const std::string& workingDirectory);

// The set-up step's wiring, once the main window exists: register the link schemes, subscribe
// to new links, and act on the link this process was started with. Every error is discarded.
void wireSignIn(const shell::AppHandle& app);

}  // namespace corvelle
