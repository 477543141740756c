#include "src/desktop_marker.h"

#include <array>

namespace corvelle {

std::string jsStringLiteral(std::string_view value) {
  std::string literal;
  literal.reserve(value.size() + 2);
  literal += '"';
  for (char c : value) {
    // Plain char may be signed; the unsigned copy keeps UTF-8 bytes from 0x80 up from comparing as
    // less than 0x20, so they are copied through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        literal += "\\\"";
        break;
      case '\\':
        literal += "\\\\";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\t':
        literal += "\\t";
        break;
      case '\b':
        literal += "\\b";
        break;
      case '\f':
        literal += "\\f";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                        '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
          literal += "\\u00";
          literal += kHex[byte >> 4];
          literal += kHex[byte & 0xf];
        } else {
          literal += c;
        }
    }
  }
  literal += '"';
  return literal;
}

std::string markerScript(std::string_view platform, std::string_view versionText,
                         std::string_view appUrl) {
  return "window.__CORVELLE_DESKTOP__ = Object.freeze({platform: " + jsStringLiteral(platform) +
         ", version: " + jsStringLiteral(versionText) + ", appUrl: " + jsStringLiteral(appUrl) +
         "});";
}

std::string windowTitle(std::string_view versionText) {
  return "Corvelle " + std::string(versionText);
}

std::string_view markerPlatform(Platform platform) {
  switch (platform) {
    case Platform::gtk:
      return "linux";
    case Platform::win32:
      return "windows";
  }
  return "unknown";
}

}  // namespace corvelle
