#include "platform/http/request_rules.h"

#include <algorithm>
#include <string>

namespace corvelle::http {
namespace {

bool isSafeHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isHeaderName(std::string_view name) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool isWebScheme(std::string_view scheme) {
  return scheme == "https" || scheme == "http";
}

std::string_view fetchedSchemes(const ClientSettings& settings) {
  return settings.allowInsecureTransport ? "http and https" : "https";
}

}  // namespace

Status checkRequestHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!isHeaderName(name) || !isSafeHeaderText(value)) {
      return makeError("the request header \"" + name + "\" is not a valid header");
    }
  }
  return Status::success();
}

Status checkUserAgent(const ClientSettings& settings) {
  if (!isSafeHeaderText(settings.userAgent)) {
    return makeError("the User-Agent is not a valid header value");
  }
  return Status::success();
}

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
