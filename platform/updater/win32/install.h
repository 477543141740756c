// Installing an update on Windows through the release's installer, in the pieces the program
// puts together: what the system says (the temporary folder, SYSTEMROOT), the run formed from
// the updater's context, and the installation with a given way of starting the installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/base/result.h"
#include "platform/updater/install/install_run.h"
#include "platform/updater/updater_component.h"

namespace corvelle::updater {

// The folder Windows names for the user's temporary files (TMP, TEMP, USERPROFILE, then the
// Windows folder). A name that is not valid UTF-16 is an error: no path built on it could be told
// to the installer.
Result<std::filesystem::path> userTemporaryFolder();

// SYSTEMROOT as UTF-8 when it is set (even to nothing) and valid UTF-16; absent otherwise.
std::optional<std::string> systemRootVariable();

// Everything the installer's start needs besides the package, from the updater's context and the
// release.
Result<InstallerRun> installerRunFor(const InstallContext& context, const PendingUpdate& update);

// installPackage with `launcher` in place of the shell's start and the end of the process.
Status installPackageWith(const InstallContext& context, const PendingUpdate& update,
                          std::span<const std::uint8_t> package, InstallerLauncher& launcher);

}  // namespace corvelle::updater
