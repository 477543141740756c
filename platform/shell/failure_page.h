// The page the window shows when the service cannot be reached: why, in plain words, with a way to
// try again. Each backend maps its engine's errors to a `LoadFailure`; the words and the page are
// the same everywhere.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::shell {

enum class LoadFailure {
  hostNotFound,        // the name did not resolve
  connectionRefused,   // nothing listens at the address
  timedOut,            // no answer in time
  networkUnreachable,  // no route to the host or its network
  secureConnection,    // TLS failed: certificate refused, handshake failed
  other,
};

// The reason as the page says it: one or two plain sentences.
std::string_view loadFailureText(LoadFailure failure);

// Text with &, <, >, " and ' written as character references, safe in element content and in
// quoted attribute values.
std::string htmlEscape(std::string_view text);

// Seconds the page waits before it tries again by itself, after `attempt` earlier failures of the
// same address in a row: 5, 10, 30, then every 60.
int failureRetryDelaySeconds(int attempt);

// The built-in failure page's file, expanded on the first call and kept; an error when the build
// carries none.
const Result<std::string>& builtInFailurePage();

// The failure page: `page` (the built-in file) with its placeholders filled in. "{{kind}}" becomes
// "unreachable", "{{reason}}" the escaped reason text and "{{retrySeconds}}" the retry delay. Each
// placeholder must appear exactly once; a page without them is an error, so that a broken build
// shows the engine's own error page rather than a page without its reason.
Result<std::string> fillFailurePage(std::string_view page, LoadFailure failure, int retrySeconds);

// The same page for a page whose renderer ended again and again ("{{kind}}" is "stopped"): it says
// so in words of its own and reloads only when the writer asks, never by itself.
Result<std::string> fillStoppedPage(std::string_view page);

}  // namespace corvelle::shell
