// Installing an update through its installer (Windows): the package becomes an installer file in
// a fresh temporary folder, the program's windows are released, the installer starts with the
// command line for its kind, and the program ends so that the installer can replace it.
#pragma once

#include <cstdint>
#include <span>

#include "platform/base/result.h"
#include "platform/updater/install/install_command_line.h"
#include "platform/updater/install/install_prepare.h"
#include "platform/updater/install/installer_run.h"

namespace corvelle::updater {

// What starting an installer needs from the system (ShellExecuteW on Windows).
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Starts the file with its parameters, with no owner window and shown; the error of a start
  // that failed carries the system's code.
  virtual Status launch(const InstallCommand& command) = 0;
  // Ends the process at once with `status`, without stopping the event loop first. Returns only
  // in tests.
  virtual void endProcess(int status) = 0;
};

// A package of no known kind is refused before anything is created or released. When the
// installer starts, its folder stays for it and the process ends with status 0. Any failure
// removes the folder; once the start itself has failed, `exitCleanup` has already run.
Status installWithInstaller(std::span<const std::uint8_t> package, const InstallerRun& run,
                            SecureRandom& random, InstallerLauncher& launcher);

}  // namespace corvelle::updater
