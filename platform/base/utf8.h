// UTF-8 and UTF-16 for the whole program: reading and writing code points, checking text, and
// converting between the two encodings. Pure code, so that the Windows wrappers around wide-text
// calls and the portable parsers share one reading of bad input.
//
// The rule for ill-formed input: a sequence is well-formed exactly as the Unicode standard says
// (no overlong forms, no surrogates, nothing past U+10FFFF). Where text is repaired, each maximal
// subpart of an ill-formed sequence (the longest start of a well-formed sequence, or else one
// byte) becomes one U+FFFD, as the Encoding Standard's decoder does; in UTF-16 each unpaired
// surrogate becomes one U+FFFD. Callers that must refuse instead use the checked forms, which
// return an error naming the offset of the first bad byte or unit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One code point read from UTF-8. For an ill-formed sequence `wellFormed` is false, `codePoint`
// is U+FFFD and `length` counts the bytes of its maximal subpart (at least 1).
struct Decoded {
  char32_t codePoint = kReplacementCharacter;
  std::size_t length = 1;
  bool wellFormed = false;
};

// Reads the sequence starting at `at`; `at` past the end reads as an ill-formed empty sequence of
// length 0.
Decoded decodeAt(std::string_view text, std::size_t at);

// Whether `code` is a Unicode scalar value (a code point that is not a surrogate).
constexpr bool isScalarValue(char32_t code) {
  return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Appends the UTF-8 form of `code`; a value that is not a scalar value appends U+FFFD.
void append(std::string& out, char32_t code);
std::string encode(char32_t code);

// Offset of the first byte that starts an ill-formed sequence, or the size when there is none.
std::size_t firstInvalidByte(std::string_view text);
bool isValid(std::string_view text);

// `text` with every maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string replaceInvalid(std::string_view text);

// Appends the UTF-16 form of `code`; a value that is not a scalar value appends U+FFFD.
void appendUtf16(std::u16string& out, char32_t code);

// UTF-8 to UTF-16 and back, repairing bad input by the rule above.
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

// The same, refusing bad input: the error names the offset of the first ill-formed byte (or
// unpaired surrogate) and whether the text ends inside a sequence.
Result<std::u16string> toUtf16Checked(std::string_view text);
Result<std::string> fromUtf16Checked(std::u16string_view text);

}  // namespace corvelle::utf8
