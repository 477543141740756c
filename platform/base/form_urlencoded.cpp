/*
 * Splits form-encoded text into pairs and decodes names and values into well-formed UTF-8. One
 * walker cuts the input at "&" and hands each piece to a callback, which either collects every
 * pair or stops at the first matching name. Each name or value then passes through plus
 * replacement, percent-decoding and UTF-8 repair, in that order. Malformed input is kept or
 * replaced, never reported as an error.
 */
#include "platform/base/form_urlencoded.h"

#include <cstdint>

namespace corvelle {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Writes the shortest form for the code point and does not check it; utf8Replace passes in only
// complete sequences that met its byte bounds, so surrogates and values above U+10FFFF do not
// arrive.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Name or value of one pair: "+" becomes a space before percent-decoding, so "%2B" stays a plus.
std::string decodeFormComponent(std::string_view raw) {
  std::string spaced(raw);
  for (char& c : spaced) {
    if (c == '+') {
      c = ' ';
    }
  }
  // UTF-8 is decoded last because one character may span several escapes: "%E2%82%AC" must become
  // three bytes before it can be read as U+20AC.
  return utf8Replace(percentDecodeBytes(spaced));
}

FormPair splitPiece(std::string_view piece) {
  const std::size_t equals = piece.find('=');
  if (equals == std::string_view::npos) {
    return {decodeFormComponent(piece), std::string()};
  }
  return {decodeFormComponent(piece.substr(0, equals)),
          decodeFormComponent(piece.substr(equals + 1))};
}

// Calls `visit` with each non-empty "&"-separated piece until it returns false.
template <typename Visit>
void forEachPiece(std::string_view input, Visit visit) {
  std::size_t start = 0;
  // A start equal to the size is still valid for substr and gives an empty piece, so "a&" yields
  // just "a"; the next start lies past the end and stops the loop.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) {
      end = input.size();
    }
    const std::string_view piece = input.substr(start, end - start);
    if (!piece.empty() && !visit(piece)) {
      return;
    }
    start = end + 1;
  }
}

}  // namespace

// Follows the decoder of the Encoding Standard step by step: the bounds of the second byte narrow
// after E0, ED, F0 and F4 so that overlong forms, surrogates and code points above U+10FFFF are
// refused at the first byte that cannot belong to a valid sequence; that byte is then read again.
std::string utf8Replace(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::uint32_t codePoint = 0;
  int bytesNeeded = 0;
  int bytesSeen = 0;
  unsigned lowerBoundary = 0x80;
  unsigned upperBoundary = 0xBF;

  std::size_t i = 0;
  while (i < bytes.size()) {
    // Through unsigned char, since a plain char may be signed and would turn bytes from 0x80 up
    // into huge values.
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (bytesNeeded == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytesNeeded = 1;
        codePoint = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) {
          lowerBoundary = 0xA0;
        } else if (byte == 0xED) {
          upperBoundary = 0x9F;
        }
        bytesNeeded = 2;
        codePoint = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) {
          lowerBoundary = 0x90;
        } else if (byte == 0xF4) {
          upperBoundary = 0x8F;
        }
        bytesNeeded = 3;
        codePoint = byte & 0x07;
      } else {
        out.append(kReplacementCharacter);
      }
      continue;
    }
    if (byte < lowerBoundary || byte > upperBoundary) {
      // Not consumed: this byte may start the next sequence.
      codePoint = 0;
      bytesNeeded = 0;
      bytesSeen = 0;
      lowerBoundary = 0x80;
      upperBoundary = 0xBF;
      out.append(kReplacementCharacter);
      continue;
    }
    ++i;
    // The narrowed bounds apply to the second byte only; later continuation bytes may be anything
    // from 80 to BF.
    lowerBoundary = 0x80;
    upperBoundary = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    codePoint = (codePoint << 6) | (byte & 0x3F);
    if (++bytesSeen == bytesNeeded) {
      appendUtf8(out, codePoint);
      codePoint = 0;
      bytesNeeded = 0;
      bytesSeen = 0;
    }
  }
  // Input that ends inside a sequence gets one replacement for the whole unfinished part.
  if (bytesNeeded != 0) {
    out.append(kReplacementCharacter);
  }
  return out;
}

std::string percentDecodeBytes(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must lie inside the input, so a trailing "%" or "%4" is copied unchanged.
    if (input[i] == '%' && i + 2 < input.size() && hexValue(input[i + 1]) >= 0 &&
        hexValue(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(input[i + 1]) * 16 + hexValue(input[i + 2])));
      // Skips the two digits; the decoded byte is not scanned again, so "%2541" gives "%41" and
      // not "A".
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

std::vector<FormPair> parseFormUrlencoded(std::string_view input) {
  std::vector<FormPair> pairs;
  forEachPiece(input, [&pairs](std::string_view piece) {
    pairs.push_back(splitPiece(piece));
    return true;
  });
  return pairs;
}

std::optional<std::string> findFirstFormValue(std::string_view input, std::string_view name) {
  std::optional<std::string> found;
  forEachPiece(input, [&](std::string_view piece) {
    const std::size_t equals = piece.find('=');
    // Names are compared after decoding, so "%61=1" matches "a". Without "=", equals is npos and
    // substr takes the whole piece.
    if (decodeFormComponent(piece.substr(0, equals)) != name) {
      return true;
    }
    // A name without "=" is found with an empty value, which differs from the empty optional
    // returned when no name matches.
    found = equals == std::string_view::npos ? std::string()
                                             : decodeFormComponent(piece.substr(equals + 1));
    return false;
  });
  return found;
}

}  // namespace corvelle
