// What every HTTP client of the program sends, follows and refuses: which headers it sends, which
// addresses it fetches (https only, the first one and every redirect's, unless the settings allow
// plain http), which answers are redirects, how many it follows, and what a request that stops at
// a redirect answers. The clients read the status and the Location header from their own engines
// and leave the decisions to these functions, so that the rules cannot drift apart between
// systems.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/url.h"
#include "platform/http/http_client.h"

namespace corvelle::http {

inline constexpr int kMaxRedirects = 10;

// The caller's headers: each name of token characters only, and no value that could end its line
// early (CR, LF, NUL) and so smuggle in headers of its own.
Status checkRequestHeaders(const Headers& headers);

// The settings' User-Agent, by the same rule for values.
Status checkUserAgent(const ClientSettings& settings);

// Whether `url` may be fetched at all, as the first address or as a redirect's target.
bool mayFetch(const ClientSettings& settings, const Url& url);

// The first address of a request: refused with a reason when it may not be fetched.
Status checkFirstAddress(const ClientSettings& settings, const Url& url);

// Whether a response's status is one of the redirects the clients follow (301, 302, 303, 307,
// 308).
bool isRedirectStatus(int status);

// Where a response sends the request next. Nothing when the response is the answer: a status that
// is no redirect (301, 302, 303, 307, 308), or one without a Location (`location` empty or
// missing). An error when the redirect is refused: its address is no valid one, or may not be
// fetched.
Result<std::optional<Url>> redirectTarget(const ClientSettings& settings, int status,
                                          std::optional<std::string_view> location,
                                          const Url& from);

// The answer of a request that stops at a redirect it will not follow (`why`): the redirect's own
// status, with `why` in place of the body if the caller wants one; the body is never read.
Response stoppedAtRedirect(int status, const Error& why,
                           const std::function<bool(int status)>& wantsBody);

// Why a request stops after kMaxRedirects redirects.
Error tooManyRedirects();

}  // namespace corvelle::http
