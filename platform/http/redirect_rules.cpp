#include "platform/http/redirect_rules.h"

#include <string>

namespace corvelle::http {
namespace {

bool isWebScheme(std::string_view scheme) {
  return scheme == "https" || scheme == "http";
}

std::string_view fetchedSchemes(const ClientSettings& settings) {
  return settings.allowInsecureTransport ? "http and https" : "https";
}

}  // namespace

bool mayFetch(const ClientSettings& settings, const Url& url) {
  return settings.allowInsecureTransport ? isWebScheme(url.scheme()) : url.scheme() == "https";
}

Status checkFirstAddress(const ClientSettings& settings, const Url& url) {
  if (!mayFetch(settings, url)) {
    return makeError("only " + std::string(fetchedSchemes(settings)) +
                     " addresses are fetched, not " + url.protocol());
  }
  return Status::success();
}

bool isRedirectStatus(int status) {
  switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return true;
    default:
      return false;
  }
}

Result<std::optional<Url>> redirectTarget(const ClientSettings& settings, int status,
                                          std::optional<std::string_view> location,
                                          const Url& from) {
  if (!isRedirectStatus(status)) {
    return std::optional<Url>();
  }
  if (!location || location->empty()) {
    return std::optional<Url>();  // a redirect status without a Location is an answer
  }
  auto target = parseUrl(*location, &from);
  if (!target) {
    return makeError("the redirect to \"" + std::string(*location) + "\" is not a valid address");
  }
  if (!mayFetch(settings, *target)) {
    return makeError("the redirect to " + target->href() + " is refused: only " +
                     std::string(fetchedSchemes(settings)) + " addresses are followed");
  }
  return std::optional<Url>(std::move(*target));
}

Response stoppedAtRedirect(int status, const Error& why,
                           const std::function<bool(int status)>& wantsBody) {
  return Response{
      status, wantsBody(status) ? Result<std::string>(why) : Result<std::string>(std::string())};
}

Error tooManyRedirects() {
  return makeError("the server redirected more than " + std::to_string(kMaxRedirects) + " times");
}

}  // namespace corvelle::http
