#include "platform/base/url_idna.h"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "platform/base/utf8.h"

namespace corvelle::url_detail {
namespace {

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using UidnaHandle = std::unique_ptr<UIDNA, UidnaCloser>;

// Browsers run UTS #46 with CheckBidi and CheckJoiners on, STD3 rules and transitional mapping
// off, and neither hyphen nor DNS length checks. ICU has no switch for the last two, so their
// errors are dropped below instead.
const UIDNA* processor() {
  static const UidnaHandle handle = [] {
    UErrorCode status = U_ZERO_ERROR;
    UidnaHandle opened(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    if (U_FAILURE(status)) {
      opened.reset();
    }
    return opened;
  }();
  return handle.get();
}

// Entries of the IDNA mapping table that changed in Unicode 15.1, when UTS #46 dropped the last
// compatibility exceptions it kept from IDNA2003. ICU releases older than 74 (Debian 12 ships 72)
// still reject these or, for U+1E9E, map to "ss"; browsers and the URL conformance data follow
// the newer table, so the parser applies these few entries itself before ICU sees the name. With a
// newer ICU the result is the same either way.
constexpr char32_t kIgnored = 0xFFFFFFFF;

char32_t newerMapping(char32_t c) {
  if (c >= 0x10A0 && c <= 0x10C5) {
    return c - 0x10A0 + 0x2D00;  // Georgian capital letters to their small forms
  }
  if (c >= 0x206A && c <= 0x206F) {
    return kIgnored;  // deprecated format characters
  }
  switch (c) {
    case 0x04C0:
      return 0x04CF;
    case 0x10C7:
      return 0x2D27;
    case 0x10CD:
      return 0x2D2D;
    case 0x180E:
      return kIgnored;
    case 0x1E9E:
      return 0x00DF;
    case 0x2132:
      return 0x214E;
    case 0x2183:
      return 0x2184;
    case 0x2F868:
      return 0x36FC;
    case 0x2F874:
      return 0x5F53;
    case 0x2F91F:
      return 0x243AB;
    case 0x2F95F:
      return 0x7AEE;
    case 0x2F9BF:
      return 0x45D7;
    default:
      return c;
  }
}

// Rewrites the code points above; ill-formed bytes pass through for ICU to reject.
std::string applyNewerMappings(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  std::size_t i = 0;
  while (i < domain.size()) {
    const utf8::Decoded decoded = utf8::decodeAt(domain, i);
    if (!decoded.wellFormed) {
      out += domain[i++];
      continue;
    }
    const char32_t mapped = newerMapping(decoded.codePoint);
    if (mapped == decoded.codePoint) {
      out.append(domain.substr(i, decoded.length));
    } else if (mapped != kIgnored) {
      utf8::append(out, mapped);
    }
    i += decoded.length;
  }
  return out;
}

constexpr std::uint32_t kIgnoredErrors =
    // VerifyDnsLength off
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    // CheckHyphens off
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> idnaToAscii(std::string_view input) {
  // Every code point of the table above starts with one of these bytes in UTF-8.
  std::string remapped;
  std::string_view domain = input;
  bool mayNeedRemapping = false;
  for (const char c : input) {
    const auto b = static_cast<std::uint8_t>(c);
    mayNeedRemapping = mayNeedRemapping || b == 0xD3 || b == 0xE1 || b == 0xE2 || b == 0xF0;
  }
  if (mayNeedRemapping) {
    remapped = applyNewerMappings(input);
    domain = remapped;
  }
  const UIDNA* idna = processor();
  if (idna == nullptr || domain.size() > INT32_MAX / 8) {
    return std::nullopt;
  }
  // Mapping can lengthen a name (one code point may map to many), so retry once with the length
  // ICU asks for.
  std::string output(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               output.data(), static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
      return std::nullopt;
    }
    output.resize(static_cast<std::size_t>(length));
    return output;
  }
  return std::nullopt;
}

}  // namespace corvelle::url_detail
