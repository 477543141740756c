#include "platform/base/form_urlencoded.h"

#include <cstdint>

#include "platform/base/utf8.h"

namespace corvelle {
namespace {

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

std::string utf8Replace(std::string_view bytes) {
  return utf8::replaceInvalid(bytes);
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
