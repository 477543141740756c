// The command lines that start a downloaded installer. They are a contract with the installers
// the packaging step produces, so every switch and every quote is fixed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/updater/install/install_kind.h"
#include "platform/updater/install/installer_run.h"
#include "platform/updater/install_mode.h"

namespace corvelle::updater {

// The switches each mode adds: the msi item, the nsis items and the nsis restart item.
struct InstallModeSwitches {
  std::string_view msi;
  std::vector<std::string_view> nsis;
  std::optional<std::string_view> nsisRestart;
};
InstallModeSwitches switchesFor(InstallMode mode);

// The arguments the program was started with, without the program path, in order.
std::vector<std::string> forwardedArguments(std::span<const std::string> argv);

// One argument quoted for the nsis installer's command line: the Windows convention for
// backslashes and quotes, and quotes around it when it is empty or holds a space, a tab or "/".
std::string quoteNsisArgument(std::string_view argument);

// One argument quoted for the inside of msiexec's LAUNCHAPPARGS="..." property. Bytes that are
// not UTF-8 become U+FFFD.
std::string quoteMsiArgument(std::string_view argument);

// "{systemRoot}\System32\msiexec.exe" when SYSTEMROOT is set and is valid UTF-8 text (the Windows
// backend converts it from UTF-16 and passes nothing when that fails), else bare "msiexec.exe".
std::string msiexecPath(const std::optional<std::string>& systemRoot);

struct InstallCommand {
  std::string file;
  std::string parameters;  // items joined with single spaces
};

// The command that starts the installer file at `installerPath`, of `kind`, for `run`: its
// installMode's switches, its installerArgs unchanged, its forwardedArguments quoted for the new
// version, and msiexec found through its systemRoot.
InstallCommand formInstallCommand(InstallerKind kind, const std::string& installerPath,
                                  const InstallerRun& run);

}  // namespace corvelle::updater
