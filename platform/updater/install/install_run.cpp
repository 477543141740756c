#include "platform/updater/install/install_run.h"

namespace corvelle::updater {

Status installWithInstaller(std::span<const std::uint8_t> package, const InstallerRun& run,
                            SecureRandom& random, InstallerLauncher& launcher) {
  auto prepared = prepareInstaller(package, run, random);
  if (!prepared) {
    return prepared.error();
  }
  if (run.exitCleanup) {
    run.exitCleanup();
  }
  const InstallCommand command = formInstallCommand(prepared->kind, prepared->file.string(), run);
  if (Status started = launcher.launch(command); !started) {
    // The folder goes with `prepared`.
    return started;
  }
  // The installer runs from the folder and replaces the program, which must be gone by then.
  prepared->folder.keep();
  launcher.endProcess(0);
  return Status::success();
}

}  // namespace corvelle::updater
