#include "platform/updater/install/install_command_line.h"

#include "platform/base/utf8.h"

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

std::string quoteMsiArgument(std::string_view argument) {
  std::string text = utf8::replaceInvalid(argument);
  if (text.empty())
    return "\"\"\"\"";
  if (text.find_first_of(" \"") == std::string::npos)
    return text;
  text = replaceAll(text, '"', "\"\"\"\"");
  if (std::size_t equals = text.find('='); text.front() == '-' && equals != std::string::npos) {
    return text.substr(0, equals) + "=\"\"" + text.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + text + "\"\"";
}

std::string msiexecPath(const std::optional<std::string>& systemRoot) {
  if (systemRoot && utf8::isValid(*systemRoot))
    return *systemRoot + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

InstallCommand formInstallCommand(InstallerKind kind, const std::string& installerPath,
                                  const InstallerRun& run) {
  InstallModeSwitches switches = switchesFor(run.installMode);
  std::vector<std::string> items;
  if (kind == InstallerKind::Nsis) {
    for (std::string_view item : switches.nsis)
      items.emplace_back(item);
    items.emplace_back("/UPDATE");
    if (switches.nsisRestart)
      items.emplace_back(*switches.nsisRestart);
    items.emplace_back("/ARGS");
    for (const std::string& argument : run.forwardedArguments)
      items.push_back(quoteNsisArgument(argument));
    items.insert(items.end(), run.installerArgs.begin(), run.installerArgs.end());
    return {installerPath, join(items)};
  }
  // msiexec splits its command line at spaces: a path with one (a user name with a space in the
  // temporary folder, an archive's "Corvelle 1.2.0.msi") is quoted, or the installer is never
  // found. Windows paths cannot hold a double quote, so the quotes need no escaping.
  std::string package = installerPath;
  if (package.find_first_of(" \t") != std::string::npos)
    package = '"' + package + '"';
  items = {"/i", package, std::string(switches.msi), "/promptrestart"};
  items.insert(items.end(), run.installerArgs.begin(), run.installerArgs.end());
  items.emplace_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> quoted;
  for (const std::string& argument : run.forwardedArguments)
    quoted.push_back(quoteMsiArgument(argument));
  items.push_back("LAUNCHAPPARGS=\"" + join(quoted) + "\"");
  return {msiexecPath(run.systemRoot), join(items)};
}

}  // namespace corvelle::updater
