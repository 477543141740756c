#include "platform/link_scheme/windows_registration.h"

#include <array>
#include <cstdint>

namespace corvelle::link_scheme {
namespace {

constexpr std::u16string_view kVerbatimPrefix = u"\\\\?\\";
constexpr std::size_t kMaxPath = 260;
constexpr std::size_t kMaxComponent = 255;

bool isAsciiLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

char16_t asciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// C0, DEL and C1: the ordinary API refuses the first; the others are kept out as well, because a
// path that only the verbatim form reads correctly loses nothing by keeping its prefix.
bool isControl(char16_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool isReservedCharacter(char16_t c) {
  return std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos;
}

// Only `text` is folded, so `upper` must already be in upper case.
bool equalsIgnoringAsciiCase(std::u16string_view text, std::u16string_view upper) {
  if (text.size() != upper.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (asciiUpper(text[i]) != upper[i]) {
      return false;
    }
  }
  return true;
}

// The comparison stops at the first full stop or space, so "nul.txt" is refused as "nul".
// "COM1.log" is refused too, while "COM0" and "COM10" pass, since a numbered device needs exactly
// one digit from 1 to 9.
bool isDeviceName(std::u16string_view name) {
  const auto stem = name.substr(0, name.find_first_of(u". "));
  for (auto device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
    if (equalsIgnoringAsciiCase(stem, device)) {
      return true;
    }
  }
  if (stem.size() == 4 && stem[3] >= u'1' && stem[3] <= u'9') {
    const auto family = stem.substr(0, 3);
    return equalsIgnoringAsciiCase(family, u"COM") || equalsIgnoringAsciiCase(family, u"LPT");
  }
  return false;
}

// Splits "a\b\c" into its components; an empty piece (from "\\" or a trailing "\") is kept so
// that the caller refuses it.
std::vector<std::u16string_view> components(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (true) {
    const auto cut = path.find(u'\\');
    parts.push_back(path.substr(0, cut));
    if (cut == std::u16string_view::npos) {
      return parts;
    }
    path.remove_prefix(cut + 1);
  }
}

bool isPlainDrivePath(std::u16string_view path) {
  // The size tests come first, so the three characters read after them exist.
  if (path.size() > kMaxPath || path.size() < 3 || !isAsciiLetter(path[0]) || path[1] != u':' ||
      path[2] != u'\\') {
    return false;
  }
  // A bare "C:\" leaves an empty rest, which splits into one empty component and is refused, so a
  // drive root keeps its prefix.
  for (auto component : components(path.substr(3))) {
    if (!isPlainWindowsFileName(component)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isPlainWindowsFileName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxComponent || name.back() == u' ' || name.back() == u'.') {
    return false;
  }
  for (char16_t c : name) {
    if (isControl(c) || isReservedCharacter(c)) {
      return false;
    }
  }
  return !isDeviceName(name);
}

std::u16string registrablePath(std::u16string_view finalPath) {
  if (finalPath.starts_with(kVerbatimPrefix)) {
    const auto rest = finalPath.substr(kVerbatimPrefix.size());
    if (isPlainDrivePath(rest)) {
      return std::u16string(rest);
    }
  }
  return std::u16string(finalPath);
}

// The quotes keep a path with spaces, and the link put in place of %1, as one argument each.
std::u16string schemeCommandLine(std::u16string_view executable) {
  return u"\"" + std::u16string(executable) + u"\" \"%1\"";
}

std::u16string schemeDescription(std::u16string_view identifier) {
  return u"URL:" + std::u16string(identifier) + u" protocol";
}

std::u16string schemeIconValue(std::u16string_view executable) {
  return std::u16string(executable) + u",0";
}

std::u16string schemeKeyPath(std::u16string_view scheme) {
  return u"Software\\Classes\\" + std::u16string(scheme);
}

// Has no "Software\Classes" in front because it is relative to the classes root, unlike
// schemeKeyPath, which is relative to a hive.
std::u16string schemeCommandKeyPath(std::u16string_view scheme) {
  return std::u16string(scheme) + u"\\shell\\open\\command";
}

// The two values of the base key stand next to each other, so a writer that opens a key when the
// path changes opens it once. The command key's tail must stay the same as in
// schemeCommandKeyPath, or a registration would be written in one place and looked up in another.
std::vector<RegistryValue> schemeRegistryValues(std::u16string_view scheme,
                                                std::u16string_view identifier,
                                                std::u16string_view executable) {
  const auto base = schemeKeyPath(scheme);
  return {
      {base, u"", schemeDescription(identifier)},
      {base, u"URL Protocol", u""},
      {base + u"\\DefaultIcon", u"", schemeIconValue(executable)},
      {base + u"\\shell\\open\\command", u"", schemeCommandLine(executable)},
  };
}

}  // namespace corvelle::link_scheme
