/*
 * Decides which requests belong to the built-in files, unpacks and builds bridge messages, wraps
 * page scripts, quotes command lines and converts between UTF-8 and UTF-16. The functions keep no
 * state and call no engine interface, so each result depends only on the arguments and the
 * configured asset host. Both conversions go through single code points: toWide reads with
 * readUtf8 and writes with appendUtf16, while toUtf8 pairs surrogates itself and writes with
 * appendUtf8. Broken text becomes U+FFFD instead of an error, so callers get no sign that
 * something was replaced.
 */
#include "platform/shell/win32/webview2_rules.h"

#include "config/app_config.h"
#include "platform/base/url.h"

namespace corvelle::shell {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes one to four bytes by the size of `c`. It does not check for surrogates or values above
// 0x10FFFF; toUtf8 filters these out before calling.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void appendUtf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    // The remaining 20 bits are split into two halves of ten: U+1F600 leaves 0xF600, which gives
    // 0xD83D and then 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Reads one code point at `index`, moving past it; a broken sequence gives U+FFFD and moves past
// its longest valid prefix (or one byte), as the WHATWG decoder does.
char32_t readUtf8(std::string_view text, std::size_t& index) {
  // The caller must make sure `index` is inside the text. One byte is always consumed, which is
  // what lets toWide's loop end.
  const auto lead = static_cast<unsigned char>(text[index++]);
  if (lead < 0x80) {
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // Bounds for the next byte. Some leads narrow them for the first continuation byte: E0 and F0 to
  // refuse overlong forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 2;
    value = lead & 0x0F;
    lower = lead == 0xE0 ? 0xA0 : 0x80;
    upper = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 3;
    value = lead & 0x07;
    lower = lead == 0xF0 ? 0x90 : 0x80;
    upper = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return kReplacement;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (index >= text.size()) {
      return kReplacement;
    }
    const auto next = static_cast<unsigned char>(text[index]);
    if (next < lower || next > upper) {
      // `index` still points at the offending byte, so the next call reads it as a possible lead
      // and no valid character after a broken one is lost.
      return kReplacement;
    }
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as
    // 0x20AC.
    value = (value << 6) | (next & 0x3F);
    ++index;
  }
  return value;
}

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

std::wstring toWide(std::string_view text) {
  std::wstring out;
  // Enough for any input, as no sequence gives more UTF-16 units than it has bytes.
  out.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    appendUtf16(out, readUtf8(text, index));
  }
  return out;
}

std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[index]));
    // A high surrogate counts only with a low one right after it; then both units are consumed as
    // one code point.
    if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < text.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(text[index + 1]));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++index;
        continue;
      }
    }
    // A surrogate without its partner is replaced alone, and the unit after it is still read
    // normally.
    appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  return out;
}

}  // namespace corvelle::shell
