/*
 * Builds names from product and version and ties a folder on disk to one UpdateTempFolder object.
 * A non-empty path_ means the object owns that folder and will delete it. Creation checks both
 * texts, then draws the suffix, and makes the folder last, so an earlier failure has nothing to
 * undo.
 */
#include "platform/updater/install/install_temp_folder.h"

#include <system_error>
#include <utility>

#include "platform/updater/install/install_fs.h"

namespace corvelle::updater {
namespace {

constexpr std::size_t kRandomLength = 6;

// Dots pass, because a name of ".." only becomes part of a longer component such as
// "..-1.2-updater-". Reading bytes as unsigned keeps UTF-8 bytes from 0x80 up out of the control
// range.
bool isSafeNamePart(std::string_view part) {
  if (part.empty())
    return false;
  for (unsigned char c : part) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
      return false;
  }
  return true;
}

}  // namespace

UpdateTempFolder::UpdateTempFolder(UpdateTempFolder&& other) noexcept
    : path_(std::move(other.path_)) {
  // A moved-from path has an unspecified value; clearing it stops two objects from removing the
  // same folder.
  other.path_.clear();
}

UpdateTempFolder& UpdateTempFolder::operator=(UpdateTempFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first, since its path is about to be overwritten.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

UpdateTempFolder::~UpdateTempFolder() {
  remove();
}

void UpdateTempFolder::remove() {
  if (path_.empty())
    return;
  // remove_all deletes links themselves, never what they point at.
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which matters because the destructor
  // calls this.
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::string updateTempFolderPrefix(std::string_view name, std::string_view version) {
  std::string prefix;
  prefix.append(name).append("-").append(version).append("-updater-");
  return prefix;
}

Result<UpdateTempFolder> createUpdateTempFolder(const std::filesystem::path& parent,
                                                std::string_view name, std::string_view version,
                                                SecureRandom& random) {
  if (!isSafeNamePart(name))
    return makeError("unsafe product name for an update folder");
  if (!isSafeNamePart(version))
    return makeError("unsafe version text for an update folder");
  Result<std::string> suffix = randomAlphanumeric(random, kRandomLength);
  if (!suffix)
    return suffix.error();
  Result<std::filesystem::path> folderName =
      pathFromUtf8(updateTempFolderPrefix(name, version) + *suffix);
  if (!folderName)
    return folderName.error();
  std::filesystem::path path = parent / *folderName;
  if (Status made = makePrivateFolder(path); !made)
    return made.error();
  return UpdateTempFolder(std::move(path));
}

std::string installerFileName(std::string_view name, std::string_view version, InstallerKind kind) {
  std::string file;
  file.append(name).append("-").append(version).append("-installer");
  file.append(kind == InstallerKind::Nsis ? ".exe" : ".msi");
  return file;
}

}  // namespace corvelle::updater
