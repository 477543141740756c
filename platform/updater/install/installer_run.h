// One installation through the release's installer (Windows), as one value: where the update
// folder goes, what the installer file is named after, how the installer runs and what the new
// version is started with. Each step reads the fields it needs: the folder and the file
// (install_prepare.h), the command line (install_command_line.h), the start (install_run.h). The
// names are those of the updater's InstallContext and its Windows settings, from which the
// program fills it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater/install/install_zip.h"
#include "platform/updater/install_mode.h"

namespace corvelle::updater {

struct InstallerRun {
  std::filesystem::path tempParent = {};  // the user's temporary folder
  std::string productName = {};           // "Corvelle"
  std::string version = {};               // the release's version text
  InstallMode installMode = InstallMode::passive;
  std::vector<std::string> installerArgs = {};       // passed to the installer as they are
  std::vector<std::string> forwardedArguments = {};  // the program's arguments, its path excepted
  std::optional<std::string> systemRoot = {};        // SYSTEMROOT, when set and valid text
  std::function<void()> exitCleanup = {};  // releases the windows before the installer takes over
  UnpackLimits limits = {};
};

}  // namespace corvelle::updater
