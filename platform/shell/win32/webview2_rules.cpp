#include "platform/shell/win32/webview2_rules.h"

#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/base/utf8.h"

namespace corvelle::shell {
namespace {

// An empty argument needs quotes too, or it would vanish from the command line.
bool needsQuotes(std::wstring_view argument) {
  return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

}  // namespace

// The first two patterns need a slash right after the host, so an address with a port matches only
// the last two.
std::vector<std::wstring> assetRequestFilters() {
  const std::wstring host = toWide(kAssetHost);
  return {L"http://" + host + L"/*", L"https://" + host + L"/*", L"http://" + host + L":*",
          L"https://" + host + L":*"};
}

bool isAssetRequest(const Url& request) {
  // An address with a user name or password is refused as well, even on the asset host.
  return (request.scheme() == "http" || request.scheme() == "https") &&
         request.hostKind() == HostKind::kDomain && request.hostText() == kAssetHost &&
         !request.portNumber() && request.username().empty() && request.password().empty();
}

std::optional<FramedBridgeMessage> unframeBridgeMessage(std::wstring_view message) {
  const std::size_t newline = message.find(L'\n');
  // Refuses a message with no id, no line feed or too many digits. The limit also keeps the sum
  // below from overflowing 64 bits.
  if (newline == 0 || newline == std::wstring_view::npos || newline > kMaxBridgeIdDigits) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  for (wchar_t digit : message.substr(0, newline)) {
    if (digit < L'0' || digit > L'9') {
      return std::nullopt;
    }
    id = id * 10 + static_cast<std::uint64_t>(digit - L'0');
  }
  // The request is a view into `message`, so it must not outlive that buffer. It may be empty or
  // hold further line feeds: only the first one separates.
  return FramedBridgeMessage{id, message.substr(newline + 1)};
}

// `replyJson` is inserted without escaping, so it must already be one complete JSON value: id 12
// and "true" give {"id":12,"reply":true}.
std::string bridgeReplyMessage(std::uint64_t id, std::string_view replyJson) {
  return "{\"id\":" + std::to_string(id) + ",\"reply\":" + std::string(replyJson) + "}";
}

std::string topFrameOnly(std::string_view script) {
  // A line break before the closing brace, so that a script ending in a line comment still
  // closes the function.
  return "if (window === window.top) { (function () {\n" + std::string(script) + "\n})(); }";
}

std::wstring quoteCommandLineArgument(std::wstring_view argument) {
  if (!needsQuotes(argument)) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  // Length of the current run of backslashes, held back until the next character shows whether
  // they must be doubled.
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is doubled, and the quote
    // itself escaped.
    if (c == L'"') {
      // One backslash before a quote becomes three: two stand for the backslash and the third
      // escapes the quote.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows: trailing backslashes are doubled so that it stays a quote.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring buildCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const auto& argument : arguments) {
    // An empty line means no argument has been written yet; even an empty argument adds a pair of
    // quotes, so the test holds.
    if (!line.empty()) {
      line.push_back(L' ');
    }
    line += quoteCommandLineArgument(argument);
  }
  return line;
}

// wchar_t is UTF-16 on Windows, so the units copy across unchanged.
std::wstring toWide(std::string_view text) {
  const std::u16string wide = utf8::toUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string toUtf8(std::wstring_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (const wchar_t unit : text) {
    units.push_back(static_cast<char16_t>(unit));
  }
  return utf8::fromUtf16(units);
}

}  // namespace corvelle::shell
