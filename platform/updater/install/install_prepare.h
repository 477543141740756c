// The first step of installing an update: turning the verified package into an installer file on
// disk, inside a new temporary update folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/result.h"
#include "platform/updater/install/install_kind.h"
#include "platform/updater/install/install_random.h"
#include "platform/updater/install/install_temp_folder.h"
#include "platform/updater/install/installer_run.h"

namespace corvelle::updater {

struct PreparedInstaller {
  // Removed with everything in it when this goes away, unless the caller keeps it because the
  // installer has started from it.
  UpdateTempFolder folder;
  std::filesystem::path file;
  InstallerKind kind;
};

// The update folder goes in the run's tempParent, named after its productName and version, and an
// archive is unpacked within its limits. A package of no known kind is refused before anything is
// created. Any later failure removes the update folder and everything written into it.
Result<PreparedInstaller> prepareInstaller(std::span<const std::uint8_t> package,
                                           const InstallerRun& run, SecureRandom& random);

}  // namespace corvelle::updater
