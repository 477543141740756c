/*
 * Builds the program and parameter text that start an installer, as plain strings, without
 * starting anything. formInstallCommand() takes the switches of the mode, adds the forwarded and
 * configured arguments, and joins them in a fixed order. The two installer kinds read quotes
 * differently, so each has its own quoting function for forwarded arguments, while configured
 * installerArgs go in as they are. The UTF-8 helpers serve the msiexec side: they repair arguments
 * and decide whether the system folder can be used.
 */
#include "platform/updater/install/install_command_line.h"

#include <cstdint>

namespace corvelle::updater {
namespace {

// Adds no quotes: an item holding a space must already be quoted, or it will read as two.
std::string join(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      joined.push_back(' ');
    joined += items[i];
  }
  return joined;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t validSequenceLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  auto continuation = [&](std::size_t i, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  // Reads the first byte unchecked, so `text` must not be empty; the loops that call this stop
  // before that.
  std::uint8_t lead = byte(0);
  if (lead < 0x80)
    return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF)
    return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;  // no UTF-16 surrogates
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
    // U+10FFFF.
    std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// Length of the longest start of a well-formed sequence at `text`, at least 1: the bytes one
// U+FFFD stands for, as the Unicode standard's "maximal subpart" practice counts them.
std::size_t invalidRunLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(0);
  std::size_t expected = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return 1;
  }
  // E2 82 followed by "A" gives 2, so one U+FFFD replaces both bytes and the "A" survives. ED A0
  // 80, a surrogate, gives 1 at each byte and so three replacements.
  std::size_t length = 1;
  if (length < text.size() && byte(length) >= low && byte(length) <= high) {
    ++length;
    while (length < expected && length < text.size() && byte(length) >= 0x80 &&
           byte(length) <= 0xBF)
      ++length;
  }
  return length;
}

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    if (std::size_t valid = validSequenceLength(text); valid > 0) {
      out.append(text.substr(0, valid));
      text.remove_prefix(valid);
    } else {
      out.append("\xEF\xBF\xBD");
      text.remove_prefix(invalidRunLength(text));
    }
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t valid = validSequenceLength(text);
    if (valid == 0)
      return false;
    text.remove_prefix(valid);
  }
  return true;
}

// A single pass that does not look at inserted text again, so `to` may itself contain `from`, as
// it does when quotes are multiplied.
std::string replaceAll(std::string_view text, char from, std::string_view to) {
  std::string out;
  for (char c : text) {
    if (c == from) {
      out.append(to);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// basicUi gives the nsis installer no mode switch and no restart switch. Passive is handled after
// the switch statement, which also gives the function a result for a value outside the enum.
InstallModeSwitches switchesFor(InstallMode mode) {
  switch (mode) {
    case InstallMode::basicUi:
      return {"/qb+", {}, std::nullopt};
    case InstallMode::quiet:
      return {"/quiet", {"/S"}, "/R"};
    case InstallMode::passive:
      break;
  }
  return {"/passive", {"/P"}, "/R"};
}

std::vector<std::string> forwardedArguments(std::span<const std::string> argv) {
  // Without this guard an empty list would make begin() + 1 point past the end.
  if (argv.empty())
    return {};
  return {argv.begin() + 1, argv.end()};
}

std::string quoteNsisArgument(std::string_view argument) {
  bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote)
    out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The run of n backslashes is already in `out`; n + 1 more make 2n + 1, which reads back as
      // n backslashes and a literal quote. For \" one is there and two are added, giving \\\".
      if (c == '"')
        out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

// The result sits inside an outer pair of quotes, where a doubled quote stands for one literal
// quote. So a b becomes ""a b"", and an empty argument becomes four quotes, an empty quoted pair
// once unwrapped.
std::string quoteMsiArgument(std::string_view argument) {
  std::string text = replaceInvalidUtf8(argument);
  if (text.empty())
    return "\"\"\"\"";
  if (text.find_first_of(" \"") == std::string::npos)
    return text;
  text = replaceAll(text, '"', "\"\"\"\"");
  // For an option with a value only the part after the first "=" is wrapped: --name=a b becomes
  // --name=""a b"". front() is valid because empty text has already returned.
  if (std::size_t equals = text.find('='); text.front() == '-' && equals != std::string::npos) {
    return text.substr(0, equals) + "=\"\"" + text.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + text + "\"\"";
}

std::string msiexecPath(const std::optional<std::string>& systemRoot) {
  if (systemRoot && isValidUtf8(*systemRoot))
    return *systemRoot + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

InstallCommand formInstallCommand(const InstallCommandInput& input) {
  InstallModeSwitches switches = switchesFor(input.mode);
  std::vector<std::string> items;
  if (input.kind == InstallerKind::Nsis) {
    for (std::string_view item : switches.nsis)
      items.emplace_back(item);
    items.emplace_back("/UPDATE");
    if (switches.nsisRestart)
      items.emplace_back(*switches.nsisRestart);
    // The forwarded arguments follow /ARGS directly. In passive mode with a b forwarded and no
    // installerArgs the parameters are: /P /UPDATE /R /ARGS "a b".
    items.emplace_back("/ARGS");
    for (const std::string& argument : input.forwarded)
      items.push_back(quoteNsisArgument(argument));
    items.insert(items.end(), input.installerArgs.begin(), input.installerArgs.end());
    return {input.installerPath, join(items)};
  }
  // msiexec splits its command line at spaces: a path with one (a user name with a space in the
  // temporary folder, an archive's "Corvelle 1.2.0.msi") is quoted, or the installer is never
  // found. Windows paths cannot hold a double quote, so the quotes need no escaping.
  std::string package = input.installerPath;
  if (package.find_first_of(" \t") != std::string::npos)
    package = '"' + package + '"';
  items = {"/i", package, std::string(switches.msi), "/promptrestart"};
  items.insert(items.end(), input.installerArgs.begin(), input.installerArgs.end());
  items.emplace_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> quoted;
  for (const std::string& argument : input.forwarded)
    quoted.push_back(quoteMsiArgument(argument));
  // One pair of outer quotes encloses all forwarded arguments: a b and c give LAUNCHAPPARGS="""a
  // b"" c". With none forwarded the property is still written, with an empty value.
  items.push_back("LAUNCHAPPARGS=\"" + join(quoted) + "\"");
  return {msiexecPath(input.systemRoot), join(items)};
}

}  // namespace corvelle::updater
