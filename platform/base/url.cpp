#include "platform/base/url.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <utility>

#include "platform/base/form_urlencoded.h"
#include "platform/base/url_idna.h"
#include "platform/base/utf8.h"

namespace corvelle {
namespace {

// ---------------------------------------------------------------------------------------------
// Byte classes. One table answers "is this byte in percent-encode set S" with one bit per set.

constexpr std::uint8_t setBit(PercentEncodeSet set) {
  // The result has eight bits, so an enumerator with a value of 8 or more would be cut to 0 here
  // and its set would silently escape nothing.
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
}

// The cast turns values from 0x80 up into chars that no ASCII list contains, so they never match.
// NUL does not match either, since a view made from a literal ends before its terminator.
constexpr bool oneOf(int c, std::string_view chars) {
  return chars.find(static_cast<char>(c)) != std::string_view::npos;
}

// The sets are built on each other: query, path, userinfo, component and form each contain the one
// before, so a byte added to one also reaches the later ones. The fragment set stands apart
// because it has the backquote but not "#". "%" first appears in the component set; the smaller
// sets leave an escape such as %20 in the input as it is instead of turning it into %2520.
constexpr std::array<std::uint8_t, 256> makeEncodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    // The upper bound also takes in DEL and bytes from 0x80 up, so non-ASCII text is escaped byte
    // by byte in any set: the two bytes C3 A9 become %C3%A9.
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || oneOf(c, " \"<>`");
    const bool query = c0 || oneOf(c, " \"#<>");
    const bool specialQuery = query || c == '\'';
    const bool path = query || oneOf(c, "?^`{}");
    const bool userinfo = path || oneOf(c, "/:;=@[\\]^|");
    const bool component = userinfo || oneOf(c, "$%&+,");
    const bool form = component || oneOf(c, "!'()~");
    std::uint8_t bits = 0;
    bits |= c0 ? setBit(PercentEncodeSet::kC0Control) : 0;
    bits |= fragment ? setBit(PercentEncodeSet::kFragment) : 0;
    bits |= query ? setBit(PercentEncodeSet::kQuery) : 0;
    bits |= specialQuery ? setBit(PercentEncodeSet::kSpecialQuery) : 0;
    bits |= path ? setBit(PercentEncodeSet::kPath) : 0;
    bits |= userinfo ? setBit(PercentEncodeSet::kUserinfo) : 0;
    bits |= component ? setBit(PercentEncodeSet::kComponent) : 0;
    bits |= form ? setBit(PercentEncodeSet::kFormUrlencoded) : 0;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}
constexpr auto kEncodeTable = makeEncodeTable();

// Bytes that a state has to look at one by one; runs of other bytes are skipped in one go.
enum CharClass : std::uint8_t {
  kForbiddenHost = 1,    // may not appear in any host
  kForbiddenDomain = 2,  // may not appear in a domain (a superset of the above)
  kPathStop = 4,         // may end a path segment
  kAuthorityStop = 8,    // may end the authority or its userinfo
  kHostStop = 16,        // may end a host or open or close an IPv6 address
  kSchemeChar = 32,      // may appear in a scheme after its first letter
  kNotFastDomain = 64,   // needs percent-decoding or IDNA before a domain can be checked
};

constexpr std::array<std::uint8_t, 256> makeClassTable() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    // NUL needs its own test because oneOf cannot find it in a literal.
    const bool forbiddenHost = c == 0 || oneOf(c, "\t\n\r #/:<>?@[\\]^|");
    const bool forbiddenDomain = forbiddenHost || c < 0x20 || c == '%' || c == 0x7F;
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    std::uint8_t bits = 0;
    bits |= forbiddenHost ? kForbiddenHost : 0;
    bits |= forbiddenDomain ? kForbiddenDomain : 0;
    bits |= oneOf(c, "/?#\\") ? kPathStop : 0;
    bits |= oneOf(c, "@/?#\\") ? kAuthorityStop : 0;
    bits |= oneOf(c, ":/?#[]\\") ? kHostStop : 0;
    bits |= (alnum || oneOf(c, "+-.")) ? kSchemeChar : 0;
    // Hosts without these bytes skip decoding and IDNA. "%" is also in the forbidden domain class,
    // so one that is still there after decoding makes the host fail.
    bits |= (c >= 0x80 || c == '%') ? kNotFastDomain : 0;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}
constexpr auto kClassTable = makeClassTable();

inline std::uint8_t byteAt(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}
// Setting bit 0x20 folds upper case onto lower case. The end marker -1 stays -1 under the OR, so
// callers may pass it without a test of their own.
inline bool isAsciiAlpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool isAsciiDigit(int c) {
  return c >= '0' && c <= '9';
}
inline bool isAsciiHexDigit(int c) {
  return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// The caller must have checked the byte with isAsciiHexDigit; other input gives a meaningless
// number. For "B", 0x42 | 0x20 is "b", and "b" - "a" + 10 is 11.
inline int hexValue(int c) {
  return isAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
inline char toLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Appends `bytes` to `out`, percent-encoding those in the set given by `bit`. Runs of bytes that
// stay as they are go in with one append.
void appendEncoded(std::string& out, std::string_view bytes, std::uint8_t bit) {
  // Most parts need no escaping at all: find that out without a branch per byte.
  std::uint8_t any = 0;
  for (const char c : bytes) {
    any |= kEncodeTable[static_cast<std::uint8_t>(c)];
  }
  // The loop gathered the bits of all sets the bytes belong to, so the one asked for has to be
  // masked out here.
  if ((any & bit) == 0) {
    out.append(bytes);
    return;
  }
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = byteAt(bytes, i);
    if ((kEncodeTable[b] & bit) == 0) {
      continue;
    }
    // Flushes the unescaped run before the byte at i. With "a b" and the space in the set, "a"
    // goes in at i = 1, then %20, runStart becomes 2 and the append after the loop adds "b". Two
    // escaped bytes in a row make this an empty append.
    out.append(bytes.data() + runStart, i - runStart);
    const char escaped[3] = {'%', kUpperHex[b >> 4], kUpperHex[b & 0xF]};
    out.append(escaped, 3);
    runStart = i + 1;
  }
  out.append(bytes.data() + runStart, bytes.size() - runStart);
}

// Folds the first argument alone, so the second must already be lower case or the comparison
// cannot succeed on its letters.
bool equalsIgnoreCase(std::string_view text, std::string_view lowerCase) {
  if (text.size() != lowerCase.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (toLowerAscii(text[i]) != lowerCase[i]) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Schemes, Windows drive letters, dot segments.

struct SchemeInfo {
  bool special = false;
  // -1 can never equal a parsed port, so a scheme without a default keeps whatever port it is
  // given.
  int defaultPort = -1;  // -1: none
};

// Expects the scheme in lower case. Switching on the length first means that a scheme is compared
// with at most two names; unknown schemes fall through to "not special, no default port".
SchemeInfo schemeInfo(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") {
        return {true, 80};
      }
      break;
    case 3:
      if (scheme == "wss") {
        return {true, 443};
      }
      if (scheme == "ftp") {
        return {true, 21};
      }
      break;
    case 4:
      if (scheme == "http") {
        return {true, 80};
      }
      if (scheme == "file") {
        // "file" is special, which makes "\" act as a slash, but it has no default port. Its
        // states go from the host straight to the path and never through the port state.
        return {true, -1};
      }
      break;
    case 5:
      if (scheme == "https") {
        return {true, 443};
      }
      break;
    default:
      break;
  }
  return {};
}

bool isWindowsDriveLetter(std::string_view text) {
  return text.size() == 2 && isAsciiAlpha(byteAt(text, 0)) && (text[1] == ':' || text[1] == '|');
}

// The stricter form, with ":" alone, is for paths that are already stored: endSegment rewrites
// "C|" as "C:" when it stores a leading drive letter.
bool isNormalizedWindowsDriveLetter(std::string_view text) {
  return text.size() == 2 && isAsciiAlpha(byteAt(text, 0)) && text[1] == ':';
}

// The letter must be a whole segment: "C:", "C:/x" and "C|?q" count, while "C:x" does not.
bool startsWithWindowsDriveLetter(std::string_view text) {
  return text.size() >= 2 && isWindowsDriveLetter(text.substr(0, 2)) &&
         (text.size() == 2 || oneOf(text[2], "/\\?#"));
}

// The percent-encoded spelling has to count as a dot as well, because the path escape set leaves
// "%" alone and "%2e" would otherwise be stored as an ordinary segment.
bool isSingleDotSegment(std::string_view segment) {
  return segment == "." || equalsIgnoreCase(segment, "%2e");
}

// Switching on the length leaves ordinary segments with one integer test. The three lengths are
// those of "..", of one dot escaped, and of both escaped.
bool isDoubleDotSegment(std::string_view segment) {
  switch (segment.size()) {
    case 2:
      return segment == "..";
    case 4:
      return equalsIgnoreCase(segment, ".%2e") || equalsIgnoreCase(segment, "%2e.");
    case 6:
      return equalsIgnoreCase(segment, "%2e%2e");
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// IPv4 and IPv6 addresses.

// Numbers beyond 2^32 all fail the same checks, so parsing stops growing them there.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 33;

// An IPv4 address part: decimal, octal after "0", hex after "0x"; empty after a prefix means 0.
std::optional<std::uint64_t> parseIpv4Number(std::string_view part) {
  if (part.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  // The hex prefix must be tested before the octal one, since both start with "0". A lone "0" is
  // too short for either and is read as decimal zero.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : part) {
    const int c = static_cast<std::uint8_t>(ch);
    unsigned digit = 0;
    if (radix == 16 && isAsciiHexDigit(c)) {
      digit = static_cast<unsigned>(hexValue(c));
    } else if (radix == 10 && isAsciiDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // With value held at or below 2^33, multiplying by 16 and adding a digit stays far inside 64
    // bits, however long the part is. Digits after the cap are still checked for validity.
    value = value * radix + digit;
    if (value > kIpv4NumberCap) {
      value = kIpv4NumberCap;
    }
  }
  return value;
}

// Whether a domain's last label (ignoring one trailing dot) is a number, which makes the whole
// host an IPv4 address or a failure.
bool endsInANumber(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) {
      return false;
    }
    domain.remove_suffix(1);
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) {
    return false;
  }
  bool allDigits = true;
  for (const char c : last) {
    allDigits = allDigits && isAsciiDigit(static_cast<std::uint8_t>(c));
  }
  // The digit test is needed besides the parse: "09" is not valid octal, yet it must count as a
  // number so that a host such as "a.09" fails as a bad IPv4 address instead of passing as a name.
  return allDigits || parseIpv4Number(last).has_value();
}

// Accepts one to four parts, and the last one fills all the bytes that the others leave. "127.1"
// gives the parts 127 and 1; the 1 may use 24 bits and the result is 127.0.0.1. An empty part, as
// in "1..2", fails in parseIpv4Number.
std::optional<std::uint32_t> parseIpv4(std::string_view text) {
  if (!text.empty() && text.back() == '.' && text.size() > 1) {
    text.remove_suffix(1);
  }
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Checked before parsing so that a fifth part is refused and never written past the end of the
    // array.
    if (count == 4) {
      return std::nullopt;
    }
    const auto number = parseIpv4Number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers[count++] = *number;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  // The last part covers 5 - count bytes: with four parts the limit is 256, with two it is 2^24,
  // with one it is 2^32. The loop above has run at least once, so count is not 0 and the index
  // below is valid.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) {
    return std::nullopt;
  }
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) {
    // Part i lands in byte 3 - i, counted from the low end. The limit check keeps the last part
    // out of those bytes, so the additions cannot carry into each other.
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

void serializeIpv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned part = (address >> shift) & 0xFF;
    if (part >= 100) {
      out += static_cast<char>('0' + part / 100);
    }
    if (part >= 10) {
      // The remainder matters for three-digit parts: for 105, 105 / 10 is 10 and 10 % 10 gives the
      // middle 0.
      out += static_cast<char>('0' + part / 10 % 10);
    }
    out += static_cast<char>('0' + part % 10);
    if (shift != 0) {
      out += '.';
    }
  }
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. Pieces are stored from the left as they are read; compress
// remembers the index just after the "::", and the pieces stored from there on are moved to the
// right end once the input is used up. Without "::" there must be exactly eight pieces.
std::optional<Ipv6Address> parseIpv6(std::string_view text) {
  Ipv6Address address{};
  int pieceIndex = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < text.size() ? byteAt(text, i) : -1; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') {
      return std::nullopt;
    }
    pointer += 2;
    // The "::" itself takes up one piece, which stays zero. It therefore stands for at least one
    // zero piece, and eight written pieces plus a "::" are refused by the check for index 8.
    compress = ++pieceIndex;
  }
  while (at(pointer) != -1) {
    if (pieceIndex == 8) {
      return std::nullopt;
    }
    if (at(pointer) == ':') {
      // A second "::" would leave the lengths of the two gaps undecided, so it is an error.
      if (compress != -1) {
        return std::nullopt;
      }
      ++pointer;
      compress = ++pieceIndex;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && isAsciiHexDigit(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hexValue(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0 || pieceIndex > 6) {
        return std::nullopt;
      }
      pointer -= static_cast<std::size_t>(length);
      int numbersSeen = 0;
      while (at(pointer) != -1) {
        int ipv4Piece = -1;
        if (numbersSeen > 0) {
          if (at(pointer) == '.' && numbersSeen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!isAsciiDigit(at(pointer))) {
          return std::nullopt;
        }
        while (isAsciiDigit(at(pointer))) {
          const int number = at(pointer) - '0';
          if (ipv4Piece == -1) {
            ipv4Piece = number;
          } else if (ipv4Piece == 0) {
            return std::nullopt;
          } else {
            ipv4Piece = ipv4Piece * 10 + number;
          }
          if (ipv4Piece > 255) {
            return std::nullopt;
          }
          ++pointer;
        }
        // Two numbers share one piece, the first in the high byte: 1 and 2 give 0x0102. The index
        // moves on after the second and the fourth number.
        address[static_cast<std::size_t>(pieceIndex)] = static_cast<std::uint16_t>(
            address[static_cast<std::size_t>(pieceIndex)] * 0x100 + ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) {
          ++pieceIndex;
        }
      }
      if (numbersSeen != 4) {
        return std::nullopt;
      }
      // Leaves the outer loop before the store below, which would otherwise write the hex reading
      // as one more piece.
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single ":" at the end promises a piece that never comes. In "1::" the next byte is the
      // second colon, so this test lets it through.
      if (at(pointer) == -1) {
        return std::nullopt;
      }
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(pieceIndex)] = static_cast<std::uint16_t>(value);
    ++pieceIndex;
  }
  if (compress != -1) {
    // Counts the pieces after the gap and swaps them, last one first, with zeros at the end. For
    // "::1", compress is 1 and the 1 sits at index 1; swaps is 1, so index 7 trades with index 1
    // and the result is seven zeros and a 1.
    int swaps = pieceIndex - compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(pieceIndex)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    return std::nullopt;
  }
  return address;
}

void serializeIpv6(const Ipv6Address& address, std::string& out) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  // Starting at 1 means that a lone zero piece is written as "0". The strict comparison in the
  // loop keeps the first of several equally long runs.
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) {
      ++j;
    }
    if (j - i > bestLength) {
      bestLength = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  out += '[';
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // After an earlier piece its ":" is already written, so one more completes the "::"; at the
      // very start both are needed.
      out += i == 0 ? "::" : ":";
      // One less than the run, because the loop's own increment adds the last step.
      i += bestLength - 1;
      continue;
    }
    // A 16-bit value has at most four hex digits, so the conversion always fits. It writes lower
    // case without leading zeros and adds no terminator.
    char text[4];
    const auto end = std::to_chars(text, text + 4, address[static_cast<std::size_t>(i)], 16).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
    if (i != 7) {
      out += ':';
    }
  }
  out += ']';
}

// ---------------------------------------------------------------------------------------------
// Input clean-up: the parser sees well-formed UTF-8 without surrounding C0 controls or spaces and
// without tabs or newlines anywhere.

// Returns the cleaned view; `storage` holds a copy when one was needed.
std::string_view cleanInput(std::string_view input, std::string& storage) {
  while (!input.empty() && byteAt(input, 0) <= 0x20) {
    input.remove_prefix(1);
  }
  while (!input.empty() && byteAt(input, input.size() - 1) <= 0x20) {
    input.remove_suffix(1);
  }
  // Written as plain comparisons so that the compiler can vectorise these checks.
  unsigned tabOrNewline = 0;
  unsigned nonAscii = 0;
  for (const char ch : input) {
    const auto c = static_cast<std::uint8_t>(ch);
    tabOrNewline |= static_cast<unsigned>((c == '\t') | (c == '\n') | (c == '\r'));
    nonAscii |= static_cast<unsigned>(c >= 0x80);
  }
  std::string_view text = input;
  if (tabOrNewline != 0) {
    storage.reserve(input.size());
    for (const char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') {
        storage += c;
      }
    }
    text = storage;
  }
  if (nonAscii != 0 && !utf8::isValid(text)) {
    storage = utf8Replace(text);
    text = storage;
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The basic URL parser, one state at a time and in the URL Standard's order and names. Where the
// standard collects a "buffer" code point by code point, the parser remembers where the buffer
// started in the input instead: every such buffer is a contiguous run of input bytes.

class UrlParser {
 public:
  // Parses into `url`, which starts out empty. Returns nothing on success, else why it failed.
  UrlParser(std::string_view input, const Url* base, Url& url)
      : in_(input), base_(base), url_(url) {}

  // Handles one byte per round, where the end counts as a byte too. To hand the current byte to
  // another state, a state steps the pointer back by one, and the loop's increment brings it up
  // again. A state that leaves the pointer at the end finishes the parse.
  const char* run();

 private:
  // The two relative states use base_ without a null test; the transitions that lead to them have
  // checked it. The query and fragment states write through their optionals, so whoever enters
  // them must emplace the string first.
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // Bytes are 0 to 255, so -1 cannot be mistaken for one, not even for NUL or 0xFF.
  static constexpr int kEof = -1;

  // Takes a signed index because the pointer can be -1 for a moment, before the loop increments
  // it.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size()
               ? byteAt(in_, static_cast<std::size_t>(i))
               : kEof;
  }
  // A view into the input, valid while bufStart_ is not past `end`. It reads bufStart_ at the time
  // of the call, so callers take the buffer before they move the start.
  std::string_view bufferUpTo(std::ptrdiff_t end) const {
    return in_.substr(static_cast<std::size_t>(bufStart_),
                      static_cast<std::size_t>(end - bufStart_));
  }
  // Special URLs take "\" wherever "/" ends an authority or a path segment.
  bool isSlash(int c) const { return c == '/' || (url_.special_ && c == '\\'); }
  // Relies on url_.special_, so the scheme must have been set before the authority is read.
  bool endsAuthority(int c) const { return c == kEof || c == '?' || c == '#' || isSlash(c); }
  // Moves the pointer up to just before the next byte of one of the classes in `stop`, so that
  // the state sees that byte next; the bytes skipped would each have changed nothing.
  void skipUntil(std::uint8_t stop) {
    // If no stop byte follows, the pointer ends on the last input byte, and the loop's increment
    // then shows the state the end.
    while (static_cast<std::size_t>(p_ + 1) < in_.size() &&
           (kClassTable[byteAt(in_, static_cast<std::size_t>(p_ + 1))] & stop) == 0) {
      ++p_;
    }
  }

  void setScheme(std::string_view scheme);
  void copyAuthorityFromBase();
  void shortenPath();
  bool parseHost(std::string_view input, bool isOpaque);
  bool parseDomain(std::string_view input);
  void appendCredentials(std::string_view buffer, bool atSignSeenBefore);
  void endSegment(int c);

  std::string_view in_;
  const Url* base_;
  Url& url_;
  // Filled by setScheme along with url_.special_; the port state compares against it to drop a
  // redundant port.
  int defaultPort_ = -1;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t p_ = 0;         // the standard's pointer
  std::ptrdiff_t bufStart_ = 0;  // where the current buffer starts in the input
  bool atSignSeen_ = false;
  bool insideBrackets_ = false;
  // Set once the first ":" of the userinfo is seen. From then on further text, including later
  // colons, goes to the password.
  bool passwordTokenSeen_ = false;
  bool segmentOpen_ = false;  // whether the path state's buffer has started
};

void UrlParser::setScheme(std::string_view scheme) {
  const SchemeInfo info = schemeInfo(scheme);
  // The scheme state calls this with a view of url_.scheme_ itself, which already holds the right
  // text, so the copy is skipped.
  if (scheme.data() != url_.scheme_.data()) {
    url_.scheme_.assign(scheme);
  }
  url_.special_ = info.special;
  defaultPort_ = info.defaultPort;
}

// Leaves path and query to the caller, since a reference starting with "/" keeps the base's
// authority but not its path.
void UrlParser::copyAuthorityFromBase() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.hostKind_ = base_->hostKind_;
  url_.port_ = base_->port_;
}

// Removes the last segment together with its slash: "/a/b" becomes "/a", and "/a" becomes empty.
// An empty path stays as it is, so surplus ".." segments do nothing.
void UrlParser::shortenPath() {
  std::string& path = url_.path_;
  const std::size_t lastSlash = path.rfind('/');
  if (lastSlash == std::string::npos) {
    return;
  }
  // Keeps a drive letter that is the whole path, so ".." cannot climb out of "/C:".
  if (url_.scheme_ == "file" && lastSlash == 0 &&
      isNormalizedWindowsDriveLetter(std::string_view(path).substr(1))) {
    return;
  }
  path.resize(lastSlash);
}

bool UrlParser::parseHost(std::string_view input, bool isOpaque) {
  if (!input.empty() && input[0] == '[') {
    // This also refuses a lone "[", whose last byte is the bracket itself, so the size - 2 below
    // cannot wrap around.
    if (input.back() != ']') {
      return false;
    }
    const auto address = parseIpv6(input.substr(1, input.size() - 2));
    if (!address) {
      return false;
    }
    url_.host_.clear();
    serializeIpv6(*address, url_.host_);
    url_.hostKind_ = HostKind::kIpv6;
    return true;
  }
  if (isOpaque) {
    for (const char c : input) {
      // "%" is not in this class, so a non-special host keeps its escapes undecoded. Spaces, "/"
      // or "@" still fail.
      if (kClassTable[static_cast<std::uint8_t>(c)] & kForbiddenHost) {
        return false;
      }
    }
    url_.host_.clear();
    appendEncoded(url_.host_, input, setBit(PercentEncodeSet::kC0Control));
    url_.hostKind_ = url_.host_.empty() ? HostKind::kEmpty : HostKind::kOpaque;
    return true;
  }
  return parseDomain(input);
}

bool UrlParser::parseDomain(std::string_view input) {
  std::string& host = url_.host_;
  std::uint8_t classes = 0;
  for (const char c : input) {
    classes |= kClassTable[static_cast<std::uint8_t>(c)];
  }
  // classes holds the union over the input, so one test covers the whole host.
  if ((classes & kNotFastDomain) == 0) {
    // Plain ASCII without "%", as most hosts are: lower-casing is all the mapping it needs.
    if (classes & kForbiddenDomain) {
      return false;
    }
    host.resize(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      host[i] = toLowerAscii(input[i]);
    }
  } else {
    std::string decodedStorage;
    std::string_view decoded = input;
    if (input.find('%') != std::string_view::npos) {
      decodedStorage = percentDecodeBytes(input);
      decoded = decodedStorage;
    }
    bool nonAscii = false;
    for (const char c : decoded) {
      nonAscii = nonAscii || static_cast<std::uint8_t>(c) >= 0x80;
    }
    if (!nonAscii) {
      // Labels that look like Punycode ("xn--") pass as written too, the way browsers load them.
      host.resize(decoded.size());
      for (std::size_t i = 0; i < decoded.size(); ++i) {
        host[i] = toLowerAscii(decoded[i]);
      }
    } else {
      auto mapped = url_detail::idnaToAscii(decoded);
      if (!mapped || mapped->empty()) {
        return false;
      }
      host = std::move(*mapped);
    }
    // This runs after decoding and mapping, so an escaped delimiter cannot slip in: "a%2Fb"
    // decodes to "a/b" and fails here.
    for (const char c : host) {
      if (kClassTable[static_cast<std::uint8_t>(c)] & kForbiddenDomain) {
        return false;
      }
    }
  }
  url_.hostKind_ = HostKind::kDomain;
  if (endsInANumber(host)) {
    const auto address = parseIpv4(host);
    if (!address) {
      return false;
    }
    host.clear();
    serializeIpv4(*address, host);
    url_.hostKind_ = HostKind::kIpv4;
  }
  return true;
}

// Called once per "@", since the real end of the userinfo is not known until the authority ends.
// An earlier "@" then turns out to be data and is added as %40. In "a:b@c@d" the first call stores
// "a" and "b", the second makes the password "b%40c", and "d" is left as the host.
void UrlParser::appendCredentials(std::string_view buffer, bool atSignSeenBefore) {
  if (atSignSeenBefore) {
    (passwordTokenSeen_ ? url_.password_ : url_.username_) += "%40";
  }
  const std::uint8_t bit = setBit(PercentEncodeSet::kUserinfo);
  if (!passwordTokenSeen_) {
    const std::size_t colon = buffer.find(':');
    // Without a colon the length is npos, and substr then takes the whole buffer as user name
    // text.
    appendEncoded(url_.username_, buffer.substr(0, colon), bit);
    if (colon == std::string_view::npos) {
      return;
    }
    passwordTokenSeen_ = true;
    buffer.remove_prefix(colon + 1);
  }
  appendEncoded(url_.password_, buffer, bit);
}

// The path state's work when a segment ends at `c` (a slash, "?", "#" or the end).
void UrlParser::endSegment(int c) {
  // If the path state saw no byte since the last slash, bufStart_ is stale, so the segment has to
  // be taken as empty.
  const std::string_view segment = segmentOpen_ ? bufferUpTo(p_) : std::string_view();
  segmentOpen_ = false;
  const bool slash = isSlash(c);
  std::string& path = url_.path_;
  if (isDoubleDotSegment(segment)) {
    shortenPath();
    // With a slash after it, the next segment brings its own "/". Otherwise the path must still
    // end in one: "/a/b/.." shrinks to "/a" and then becomes "/a/", while "/a/b/../c" gives
    // "/a/c".
    if (!slash) {
      path += '/';
    }
  } else if (isSingleDotSegment(segment)) {
    if (!slash) {
      path += '/';
    }
  } else if (url_.scheme_ == "file" && path.empty() && isWindowsDriveLetter(segment)) {
    path += '/';
    path += segment[0];
    path += ':';
  } else {
    path += '/';
    appendEncoded(path, segment, setBit(PercentEncodeSet::kPath));
  }
}

const char* UrlParser::run() {
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(in_.size());
  for (;; ++p_) {
    const int c = at(p_);
    switch (state_) {
      case State::kSchemeStart:
        if (isAsciiAlpha(c)) {
          bufStart_ = p_;
          state_ = State::kScheme;
        } else {
          state_ = State::kNoScheme;
          --p_;
        }
        break;

      case State::kScheme:
        if (c != kEof && (kClassTable[static_cast<std::size_t>(c)] & kSchemeChar) != 0) {
          while (static_cast<std::size_t>(p_ + 1) < in_.size() &&
                 (kClassTable[byteAt(in_, static_cast<std::size_t>(p_ + 1))] & kSchemeChar) != 0) {
            ++p_;
          }
          break;
        }
        if (c == ':') {
          // The buffer ends before the colon. It is lower-cased before setScheme because
          // schemeInfo and the comparisons below match lower-case names.
          url_.scheme_.assign(bufferUpTo(p_));
          for (char& ch : url_.scheme_) {
            ch = toLowerAscii(ch);
          }
          setScheme(url_.scheme_);
          // Has to come before the tests for special schemes, because "file" is special too but
          // goes through states of its own.
          if (url_.scheme_ == "file") {
            state_ = State::kFile;
          } else if (url_.special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state_ = State::kSpecialRelativeOrAuthority;
          } else if (url_.special_) {
            state_ = State::kSpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            state_ = State::kPathOrAuthority;
            // Steps onto the first slash, so the next state sees the byte after it. That slash
            // need not be stored here, because endSegment writes one before each segment it
            // appends.
            ++p_;
          } else {
            url_.opaquePath_ = true;
            state_ = State::kOpaquePath;
          }
        } else {
          state_ = State::kNoScheme;
          // No colon came after the scheme characters, so they were the start of a relative
          // reference; the increment restarts the input at byte 0.
          p_ = -1;
        }
        break;

      case State::kNoScheme:
        // A base with an opaque path has no segments to resolve against, so a reference that just
        // replaces the fragment is all it can serve.
        if (base_ == nullptr || (base_->opaquePath_ && c != '#')) {
          return "a relative reference without a usable base URL";
        }
        if (base_->opaquePath_) {
          setScheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaquePath_ = true;
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state_ = State::kFragment;
        } else {
          state_ = base_->scheme_ != "file" ? State::kRelative : State::kFile;
          --p_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::kRelative;
          --p_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
          bufStart_ = p_ + 1;
        } else {
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kRelative:
        // Must come before isSlash, which asks url_.special_ whether "\" counts.
        setScheme(base_->scheme_);
        if (isSlash(c)) {
          state_ = State::kRelativeSlash;
        } else {
          copyAuthorityFromBase();
          url_.path_ = base_->path_;
          // Copied up front because an empty reference and one starting with "#" keep the base's
          // query. The other branches replace it or drop it.
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state_ = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // Drops the base's last segment so that the reference takes its place: "c" against
            // "/a/b" leaves "/a" and ends as "/a/c".
            shortenPath();
            state_ = State::kPath;
            --p_;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url_.special_ && (c == '/' || c == '\\')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::kAuthority;
          bufStart_ = p_ + 1;
        } else {
          copyAuthorityFromBase();
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        // The slashes are optional for special schemes, so both branches continue in the same
        // state, and "http:a" without a usable base still gives the host "a".
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/') {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          bufStart_ = p_;
          --p_;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          const bool seenBefore = atSignSeen_;
          atSignSeen_ = true;
          appendCredentials(bufferUpTo(p_), seenBefore);
          bufStart_ = p_ + 1;
        } else if (endsAuthority(c)) {
          if (atSignSeen_ && p_ == bufStart_) {
            return "credentials without a host";
          }
          // Goes back to just after the last "@", or to the start of the authority if there was
          // none, so that the host state reads this stretch again.
          p_ = bufStart_ - 1;
          state_ = State::kHost;
        } else {
          skipUntil(kAuthorityStop);
        }
        break;

      case State::kHost:
        // Colons between brackets belong to an IPv6 address and must not start a port. They take
        // the last branch below and are skipped.
        if (c == ':' && !insideBrackets_) {
          if (p_ == bufStart_) {
            return "missing host";
          }
          if (!parseHost(bufferUpTo(p_), !url_.special_)) {
            return "invalid host";
          }
          state_ = State::kPort;
          bufStart_ = p_ + 1;
        } else if (endsAuthority(c)) {
          if (url_.special_ && p_ == bufStart_) {
            return "missing host";
          }
          if (!parseHost(bufferUpTo(p_), !url_.special_)) {
            return "invalid host";
          }
          state_ = State::kPathStart;
          // Passes the same delimiter on to the path start state, which tells a path from a query,
          // a fragment or the end.
          --p_;
        } else {
          if (c == '[') {
            insideBrackets_ = true;
          } else if (c == ']') {
            insideBrackets_ = false;
          }
          skipUntil(kHostStop);
        }
        break;

      case State::kPort:
        if (isAsciiDigit(c)) {
          break;
        }
        if (endsAuthority(c)) {
          if (p_ > bufStart_) {
            std::uint32_t port = 0;
            for (const char digit : bufferUpTo(p_)) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Testing after each digit keeps the value small enough that the next multiplication
              // cannot overflow, even with a very long digit string.
              if (port > 65535) {
                return "port out of range";
              }
            }
            if (static_cast<int>(port) == defaultPort_) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
          }
          state_ = State::kPathStart;
          --p_;
        } else {
          return "invalid port";
        }
        break;

      case State::kFile:
        // Needed when a relative reference comes here from a file base and the URL has no scheme
        // yet.
        setScheme("file");
        url_.host_.clear();
        url_.hostKind_ = HostKind::kEmpty;
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.hostKind_ = base_->hostKind_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state_ = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!startsWithWindowsDriveLetter(in_.substr(static_cast<std::size_t>(p_)))) {
              shortenPath();
            } else {
              url_.path_.clear();
            }
            state_ = State::kPath;
            --p_;
          }
        } else {
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
          bufStart_ = p_ + 1;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.hostKind_ = base_->hostKind_;
            const std::string_view basePath = base_->path_;
            // Takes the text between the first two slashes, so "/C:/a" gives "C:". With no second
            // slash, npos - 1 is still larger than any length and substr returns the rest.
            const std::string_view firstSegment =
                basePath.empty() ? basePath : basePath.substr(1, basePath.find('/', 1) - 1);
            if (!startsWithWindowsDriveLetter(in_.substr(static_cast<std::size_t>(p_))) &&
                isNormalizedWindowsDriveLetter(firstSegment)) {
              url_.path_ = '/';
              url_.path_ += firstSegment;
            }
          }
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer = bufferUpTo(p_);
          // The buffer was taken before this step back, so it is not shortened by it. Whichever
          // state follows sees the delimiter again.
          --p_;
          if (isWindowsDriveLetter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            segmentOpen_ = true;
            state_ = State::kPath;
          } else if (buffer.empty()) {
            state_ = State::kPathStart;
          } else {
            if (!parseHost(buffer, false)) {
              return "invalid host";
            }
            if (url_.host_ == "localhost") {
              url_.host_.clear();
              url_.hostKind_ = HostKind::kEmpty;
            }
            state_ = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        state_ = State::kPath;
        if (url_.special_) {
          if (c != '/' && c != '\\') {
            --p_;
          }
        } else if (c == '?') {
          url_.query_.emplace();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state_ = State::kFragment;
        } else if (c == kEof) {
          state_ = State::kPathStart;
        } else if (c != '/') {
          --p_;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '?' || c == '#' || isSlash(c)) {
          endSegment(c);
          if (c == '?') {
            url_.query_.emplace();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state_ = State::kFragment;
          }
        } else {
          // Marks the start of a segment once. The state can come back here inside a segment when
          // a non-special path contains "\", which stops skipUntil but ends nothing.
          if (!segmentOpen_) {
            segmentOpen_ = true;
            bufStart_ = p_;
            if (url_.path_.empty()) {
              // One allocation for the whole path rather than a few as it grows.
              url_.path_.reserve(in_.size() - static_cast<std::size_t>(p_) + 1);
            }
          }
          skipUntil(kPathStop);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url_.query_.emplace();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          std::size_t end = static_cast<std::size_t>(p_);
          while (end < in_.size() && in_[end] != '?' && in_[end] != '#') {
            ++end;
          }
          const std::string_view run =
              in_.substr(static_cast<std::size_t>(p_), end - static_cast<std::size_t>(p_));
          appendEncoded(url_.path_, run, setBit(PercentEncodeSet::kC0Control));
          // A space right before the query or fragment is encoded so that it survives when the
          // query or fragment is later removed.
          if (end < in_.size() && run.back() == ' ') {
            url_.path_.back() = '%';
            url_.path_ += "20";
          }
          // Stands on the last byte of the run, so the next round sees "?", "#" or the end.
          p_ = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::kQuery:
        if (c != kEof) {
          std::size_t end = in_.find('#', static_cast<std::size_t>(p_));
          if (end == std::string_view::npos) {
            end = in_.size();
          }
          appendEncoded(
              *url_.query_,
              in_.substr(static_cast<std::size_t>(p_), end - static_cast<std::size_t>(p_)),
              setBit(url_.special_ ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery));
          // Stands on the "#" itself, which the increment then passes; without one this is the end
          // and the loop stops.
          p_ = static_cast<std::ptrdiff_t>(end);
          if (end < in_.size()) {
            url_.fragment_.emplace();
            state_ = State::kFragment;
          }
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // Takes everything that is left, so a further "#" is part of the fragment and stays
          // unescaped.
          appendEncoded(*url_.fragment_, in_.substr(static_cast<std::size_t>(p_)),
                        setBit(PercentEncodeSet::kFragment));
          p_ = size;
        }
        break;
    }
    if (p_ >= size) {
      break;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------

Result<Url> parseUrl(std::string_view input, const Url* base) {
  // Must outlive the parse, since the cleaned view and the parser's buffers may point into it.
  std::string storage;
  const std::string_view cleaned = cleanInput(input, storage);
  // The URL is built in place inside the result, which is returned as it is.
  Result<Url> result{Url()};
  if (const char* reason = UrlParser(cleaned, base, result.value()).run()) {
    // Replaces the half-filled Url, so callers never see partial results. The reasons are string
    // literals and outlive the temporary parser.
    result = Error{std::string("invalid URL: ") + reason};
  }
  return result;
}

std::string Url::href() const {
  std::string out;
  // The 16 covers the punctuation: with a host, the separators and a five-digit port come to at
  // most 13 bytes.
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  out += scheme_;
  out += ':';
  if (hasHost()) {
    out += "//";
    // The "@" is needed if either part is present; a password without a user name is written as
    // ":pw@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaquePath_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without this a path starting with an empty segment would read back as a host.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

// Includes the port if there is one. Default ports were dropped during parsing, so they do not
// show up here.
std::string Url::host() const {
  if (!hasHost()) {
    return {};
  }
  return port_ ? host_ + ':' + std::to_string(*port_) : host_;
}

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

// A bare "?" gives an empty string here, although href keeps the "?" because the query exists.
std::string Url::search() const {
  return query_ && !query_->empty() ? '?' + *query_ : std::string();
}

// As with search, an empty fragment gives an empty string while href still writes its "#".
std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string();
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const auto inner = parseUrl(path_);
    if (inner.ok() && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (!special_ || scheme_ == "file") {
    return "null";
  }
  std::string out = scheme_ + "://" + host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string percentEncode(std::string_view bytes, PercentEncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  // The form set is handled apart because it writes a space as "+" and not as %20.
  if (set != PercentEncodeSet::kFormUrlencoded) {
    appendEncoded(out, bytes, setBit(set));
    return out;
  }
  std::size_t start = 0;
  // start may equal the size when the last byte is a space; that round appends nothing and leaves
  // through the break. A literal "+" is in the form set, so "a b+" becomes "a+b%2B" and the two
  // stay distinct.
  while (start <= bytes.size()) {
    const std::size_t space = bytes.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? bytes.size() : space;
    appendEncoded(out, bytes.substr(start, end - start), setBit(set));
    if (space == std::string_view::npos) {
      break;
    }
    out += '+';
    start = space + 1;
  }
  return out;
}

}  // namespace corvelle
