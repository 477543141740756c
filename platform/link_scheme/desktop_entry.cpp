#include "platform/link_scheme/desktop_entry.h"

#include <cstdint>

#include "platform/base/utf8.h"
#include "platform/link_scheme/key_file_lines.h"
#include "platform/link_scheme/mimeapps.h"

namespace corvelle::link_scheme {
namespace {

constexpr std::string_view kGroup = "Desktop Entry";
constexpr std::string_view kSchemeType = "x-scheme-handler/";

bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    // Without the cast, the bytes of a multi-byte UTF-8 character could be negative and would
    // count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return true;
    }
  }
  return false;
}

// Text that a desktop entry may hold as a string value: UTF-8 without control characters.
Status checkEntryText(std::string_view what, std::string_view text) {
  if (!utf8::isValid(text)) {
    return makeError(std::string(what) + " is not UTF-8, which a desktop entry cannot hold");
  }
  if (hasControlCharacter(text)) {
    return makeError(std::string(what) + " holds a control character");
  }
  return Status::success();
}

// The key-file format's escaping of a string value: backslashes doubled, and a leading space kept.
std::string escapeValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == ' ' && out.empty()) {
      // Readers drop blanks after "=", so a plain leading space would be lost. `out` is empty only
      // at the first character: two spaces and "a" become "\s", one plain space and "a".
      out.append("\\s");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> normalizedScheme(std::string_view scheme) {
  if (scheme.empty() || !isAsciiAlpha(scheme.front())) {
    return std::nullopt;
  }
  std::string out;
  for (char c : scheme) {
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
    // Only capitals change, so "Web+App" comes out as "web+app".
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool isValidIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 200) {
    return false;
  }
  // True at the start and after each dot, which means a label still needs its first character.
  // That refuses ".a" and "a..b" inside the loop, and "a." at the final return.
  bool labelStart = true;
  for (char c : identifier) {
    if (c == '.') {
      if (labelStart) {
        return false;
      }
      labelStart = true;
      continue;
    }
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '-' && c != '_') {
      return false;
    }
    labelStart = false;
  }
  return !labelStart;
}

std::string desktopFileId(std::string_view identifier) {
  return std::string(identifier) + ".desktop";
}

Result<std::string> desktopExecValue(std::string_view executable) {
  if (executable.empty() || executable.front() != '/') {
    return makeError("the executable path is not absolute: " + std::string(executable));
  }
  if (auto status = checkEntryText("the executable path", executable); !status) {
    return status.error();
  }
  // A path without the characters the Exec rules reserve stands as it is: launchers that split
  // the line themselves rather than by the full quoting rules (xdg-open outside a known desktop)
  // would take quotes as part of the file name. Any other path goes in double quotes, where
  // " ` $ and \ take a backslash. A literal % is %% either way.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool needsQuotes = executable.find_first_of(kReserved) != std::string_view::npos;
  std::string quoted = needsQuotes ? "\"" : "";
  for (char c : executable) {
    if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      quoted.push_back('\\');
    } else if (c == '%') {
      quoted.push_back('%');
    }
    quoted.push_back(c);
  }
  if (needsQuotes) {
    quoted.push_back('"');
  }
  return escapeValue(quoted) + " %u";
}

std::optional<std::string> desktopExecProgram(std::string_view exec) {
  // The file format's escapes first.
  std::string value;
  for (std::size_t index = 0; index < exec.size(); ++index) {
    if (exec[index] != '\\' || index + 1 == exec.size()) {
      value.push_back(exec[index]);
      continue;
    }
    const char next = exec[++index];
    value.push_back(next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next);
  }
  constexpr std::string_view kLinkArgument = " %u";
  if (!value.ends_with(kLinkArgument)) {
    return std::nullopt;
  }
  value.resize(value.size() - kLinkArgument.size());
  std::string program;
  std::size_t index = 0;
  const bool quoted = !value.empty() && value.front() == '"';
  if (quoted) {
    index = 1;
  }
  bool closed = false;
  for (; index < value.size(); ++index) {
    const char c = value[index];
    if (quoted && c == '"') {
      if (index + 1 != value.size()) {
        return std::nullopt;
      }
      closed = true;
      break;
    }
    if (quoted && c == '\\' && index + 1 < value.size()) {
      program.push_back(value[++index]);
      continue;
    }
    if (c == '%') {
      if (index + 1 == value.size() || value[index + 1] != '%') {
        return std::nullopt;
      }
      ++index;
    }
    program.push_back(c);
  }
  if (quoted != closed) {
    return std::nullopt;
  }
  if (!desktopExecValue(program)) {
    return std::nullopt;
  }
  return program;
}

bool isEntryOfThisProgram(const RegistrationNames& names, std::string_view text) {
  const auto exec = desktopEntryValue(text, "Exec");
  const auto program = exec ? desktopExecProgram(*exec) : std::nullopt;
  if (!program) {
    return false;
  }
  auto expected = desktopEntryText(names, *program, desktopEntrySchemes(text));
  if (!expected) {
    return false;
  }
  // Earlier releases wrote no StartupWMClass and quoted every path: those lines may differ.
  const auto comparable = [](std::string_view entry) {
    std::string kept;
    std::size_t start = 0;
    while (start < entry.size()) {
      auto end = entry.find('\n', start);
      end = end == std::string_view::npos ? entry.size() : end + 1;
      const auto line = entry.substr(start, end - start);
      if (!line.starts_with("Exec=") && !line.starts_with("StartupWMClass=")) {
        kept.append(line);
      }
      start = end;
    }
    return kept;
  };
  return comparable(text) == comparable(*expected);
}

Result<std::string> desktopEntryText(const RegistrationNames& names, std::string_view executable,
                                     const std::vector<std::string>& schemes) {
  if (!isValidIdentifier(names.identifier)) {
    return makeError("not a usable application identifier: " + names.identifier);
  }
  if (names.productName.empty()) {
    return makeError("the product name is empty");
  }
  if (auto status = checkEntryText("the product name", names.productName); !status) {
    return status.error();
  }
  if (schemes.empty()) {
    return makeError("no link scheme to handle");
  }
  std::string mimeTypes;
  for (const auto& scheme : schemes) {
    if (normalizedScheme(scheme) != scheme) {
      return makeError("not a URL scheme: " + scheme);
    }
    mimeTypes += schemeHandlerKey(scheme) + ";";
  }
  auto exec = desktopExecValue(executable);
  if (!exec) {
    return exec.error();
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         escapeValue(names.productName) +
         "\n"
         "Exec=" +
         *exec +
         "\n"
         "Icon=" +
         names.identifier +
         "\n"
         "Terminal=false\n"
         // Docks and task switchers tie the window (its X11 class and Wayland app id are the
         // identifier) to this entry, its name and its icon.
         "StartupWMClass=" +
         names.identifier +
         "\n"
         // The desktop then hands each start its startup token, with which the running window
         // may take the focus when a second start brings it to the front.
         "StartupNotify=true\n"
         "NoDisplay=false\n"
         "Categories=Office;WordProcessor;\n"
         "MimeType=" +
         mimeTypes + "\n";
}

std::optional<std::string> desktopEntryValue(std::string_view text, std::string_view key) {
  const auto lines = splitKeyFileLines(text);
  // The entry's value is a view into `text`; the copy lets the result outlive it.
  if (const auto* entry = findEntry(lines, kGroup, key)) {
    return std::string(entry->value);
  }
  return std::nullopt;
}

std::vector<std::string> desktopEntrySchemes(std::string_view text) {
  std::vector<std::string> schemes;
  // `rest` below is a view into this string, so it has to stay a named local. A missing MimeType
  // counts as an empty list.
  auto types = desktopEntryValue(text, "MimeType").value_or("");
  std::string_view rest = types;
  while (!rest.empty()) {
    const auto cut = rest.find(';');
    // For a last item without ";" `cut` is npos, and substr then takes everything that is left.
    const auto type = rest.substr(0, cut);
    if (type.starts_with(kSchemeType)) {
      // Other types, such as text/html, and schemes that do not normalise are passed over without
      // ending the walk.
      if (auto scheme = normalizedScheme(type.substr(kSchemeType.size()))) {
        schemes.push_back(*scheme);
      }
    }
    if (cut == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(cut + 1);
  }
  return schemes;
}

}  // namespace corvelle::link_scheme
