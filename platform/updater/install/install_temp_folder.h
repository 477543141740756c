// The folder an update's installer is written to, named after the product and the version so that
// a user who finds one left behind can tell what it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/updater/install/install_kind.h"
#include "platform/updater/install/install_random.h"

namespace corvelle::updater {

// Owns a temporary update folder: it is removed with everything in it when the owner goes away,
// unless keep() was called because an installer now runs from it.
class UpdateTempFolder {
 public:
  UpdateTempFolder(UpdateTempFolder&& other) noexcept;
  UpdateTempFolder& operator=(UpdateTempFolder&& other) noexcept;
  UpdateTempFolder(const UpdateTempFolder&) = delete;
  UpdateTempFolder& operator=(const UpdateTempFolder&) = delete;
  ~UpdateTempFolder();

  const std::filesystem::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  friend Result<UpdateTempFolder> createUpdateTempFolder(const std::filesystem::path&,
                                                         std::string_view, std::string_view,
                                                         SecureRandom&);
  explicit UpdateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
};

// "{name}-{version}-updater-": what every temporary update folder's name starts with.
std::string updateTempFolderPrefix(std::string_view name, std::string_view version);

// Creates "{name}-{version}-updater-XXXXXX" (six random letters or digits) as a new private
// folder in `parent`. The version comes from the update service, so a name or version that could
// reach outside `parent` (a separator, a drive colon, a control character) is refused.
Result<UpdateTempFolder> createUpdateTempFolder(const std::filesystem::path& parent,
                                                std::string_view name, std::string_view version,
                                                SecureRandom& random);

// "{name}-{version}-installer.exe" or ".msi": the file a package that is itself an installer is
// saved as.
std::string installerFileName(std::string_view name, std::string_view version, InstallerKind kind);

}  // namespace corvelle::updater
