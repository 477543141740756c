#include "platform/base/utf8.h"

#include <cstdint>

namespace corvelle::utf8 {

Decoded decodeAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) {
    return {kReplacementCharacter, 0, false};
  }
  const auto byte = [&](std::size_t index) { return static_cast<std::uint8_t>(text[index]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t expected = 0;
  char32_t code = 0;
  // The second byte's bounds narrow after E0, ED, F0 and F4: that is what refuses overlong forms,
  // surrogates and values past U+10FFFF at the first byte that cannot belong.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    code = lead & 0x0F;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    code = lead & 0x07;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {};
  }
  std::size_t length = 1;
  while (length < expected) {
    if (at + length >= text.size()) {
      return {kReplacementCharacter, length, false};
    }
    const std::uint8_t next = byte(at + length);
    if (next < low || next > high) {
      return {kReplacementCharacter, length, false};
    }
    code = (code << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++length;
  }
  return {code, length, true};
}

void append(std::string& out, char32_t code) {
  if (!isScalarValue(code)) {
    code = kReplacementCharacter;
  }
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::string encode(char32_t code) {
  std::string out;
  append(out, code);
  return out;
}

std::size_t firstInvalidByte(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // ASCII runs are by far the common case; skip them without decoding.
    if (static_cast<std::uint8_t>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Decoded decoded = decodeAt(text, at);
    if (!decoded.wellFormed) {
      return at;
    }
    at += decoded.length;
  }
  return text.size();
}

bool isValid(std::string_view text) {
  return firstInvalidByte(text) == text.size();
}

std::string replaceInvalid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded decoded = decodeAt(text, at);
    if (decoded.wellFormed) {
      out.append(text.substr(at, decoded.length));
    } else {
      append(out, kReplacementCharacter);
    }
    at += decoded.length;
  }
  return out;
}

void appendUtf16(std::u16string& out, char32_t code) {
  if (!isScalarValue(code)) {
    code = kReplacementCharacter;
  }
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

namespace {

// Reads one code point of UTF-16 at `at`, moving past it; nothing for an unpaired surrogate, which
// then counts as one unit.
struct Unit16 {
  char32_t codePoint;
  std::size_t length;
  bool wellFormed;
};

Unit16 decodeUtf16At(std::u16string_view text, std::size_t at) {
  const char32_t unit = text[at];
  if (unit < 0xD800 || unit > 0xDFFF) {
    return {unit, 1, true};
  }
  if (unit <= 0xDBFF && at + 1 < text.size()) {
    const char32_t next = text[at + 1];
    if (next >= 0xDC00 && next <= 0xDFFF) {
      return {0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), 2, true};
    }
  }
  return {kReplacementCharacter, 1, false};
}

}  // namespace

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded decoded = decodeAt(text, at);
    appendUtf16(out, decoded.codePoint);
    at += decoded.length;
  }
  return out;
}

std::string fromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Unit16 decoded = decodeUtf16At(text, at);
    append(out, decoded.codePoint);
    at += decoded.length;
  }
  return out;
}

Result<std::u16string> toUtf16Checked(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded decoded = decodeAt(text, at);
    if (!decoded.wellFormed) {
      if (at + decoded.length == text.size() && decoded.length > 1) {
        return makeError("UTF-8 sequence cut short at byte " + std::to_string(at));
      }
      return makeError("malformed UTF-8 at byte " + std::to_string(at));
    }
    appendUtf16(out, decoded.codePoint);
    at += decoded.length;
  }
  return out;
}

Result<std::string> fromUtf16Checked(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Unit16 decoded = decodeUtf16At(text, at);
    if (!decoded.wellFormed) {
      return makeError("unpaired UTF-16 surrogate at unit " + std::to_string(at));
    }
    append(out, decoded.codePoint);
    at += decoded.length;
  }
  return out;
}

}  // namespace corvelle::utf8
