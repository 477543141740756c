// The first step of installing an update: turning the verified package into an installer file on
// disk, inside a new temporary update folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/base/result.h"
#include "platform/updater/install/install_kind.h"
#include "platform/updater/install/install_random.h"
#include "platform/updater/install/install_temp_folder.h"
#include "platform/updater/install/install_zip.h"

namespace corvelle::updater {

struct PreparedInstaller {
  // Removed with everything in it when this goes away, unless the caller keeps it because the
  // installer has started from it.
  UpdateTempFolder folder;
  std::filesystem::path file;
  InstallerKind kind;
};

struct PrepareRequest {
  std::filesystem::path tempParent;  // the user's temporary folder
  std::string_view name;             // the product name
  std::string_view version;          // the announced version text
  UnpackLimits limits;
};

// A package of no known kind is refused before anything is created. Any later failure removes
// the update folder and everything written into it.
Result<PreparedInstaller> prepareInstaller(std::span<const std::uint8_t> package,
                                           const PrepareRequest& request, SecureRandom& random);

}  // namespace corvelle::updater
