// libFuzzer target for the UTF-8 and UTF-16 conversions: any bytes, read as UTF-8 and as UTF-16
// units, must decode without fault, and the readers, the checker, the repairer and the
// converters must agree with one another.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/utf8.h"

namespace {

namespace utf8 = corvelle::utf8;

void require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void checkUtf8(std::string_view text) {
  // Reading sequence by sequence covers every byte once; a well-formed sequence re-encodes to its
  // own bytes, and the first ill-formed one is where the checker says.
  std::size_t at = 0;
  std::size_t firstBad = text.size();
  std::string rebuilt;
  while (at < text.size()) {
    const utf8::Decoded decoded = utf8::decodeAt(text, at);
    require(decoded.length >= 1 && decoded.length <= 4 && at + decoded.length <= text.size());
    if (decoded.wellFormed) {
      require(utf8::isScalarValue(decoded.codePoint));
      require(utf8::encode(decoded.codePoint) == text.substr(at, decoded.length));
    } else {
      require(decoded.codePoint == utf8::kReplacementCharacter);
      firstBad = std::min(firstBad, at);
    }
    utf8::append(rebuilt, decoded.codePoint);
    at += decoded.length;
  }
  require(utf8::firstInvalidByte(text) == firstBad);
  const bool valid = firstBad == text.size();
  require(utf8::isValid(text) == valid);

  const std::string repaired = utf8::replaceInvalid(text);
  require(repaired == rebuilt);
  require(utf8::isValid(repaired));
  require(utf8::replaceInvalid(repaired) == repaired);
  require(valid == (repaired == text));

  const std::u16string wide = utf8::toUtf16(text);
  require(utf8::fromUtf16(wide) == repaired);
  require(utf8::fromUtf16Checked(wide).ok());
  const auto checked = utf8::toUtf16Checked(text);
  require(checked.ok() == valid);
  if (checked.ok()) {
    require(*checked == wide);
  }
}

void checkUtf16(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  const std::string narrow = utf8::fromUtf16(units);
  require(utf8::isValid(narrow));
  const auto checked = utf8::fromUtf16Checked(units);
  if (checked.ok()) {
    require(*checked == narrow);
    require(utf8::toUtf16(narrow) == units);
  } else {
    require(narrow.find("\xEF\xBF\xBD") != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  checkUtf16(data, size);
  return 0;
}
