// Starting a downloaded installer on Windows: the shell's "open" of the installer file (or of
// msiexec), and the end of the program so that the installer can replace it.
#pragma once

#include "platform/updater/install/install_run.h"

namespace corvelle::updater {

class ShellExecuteInstallerLauncher final : public InstallerLauncher {
 public:
  // ShellExecuteW with no owner window, the "open" verb, no working folder and SW_SHOW. A start
  // the shell refuses is an error carrying the system's last-error code; so is a file or a
  // parameter text that is not UTF-8 or holds a NUL, which the system would cut short.
  Status launch(const InstallCommand& command) override;
  // Flushes the C streams and ends the process with `status` from the calling thread, at once:
  // the event loop is not stopped and no exit notice runs.
  void endProcess(int status) override;
};

}  // namespace corvelle::updater
