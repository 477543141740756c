// The base-directory rules are plain text rules and are checked on Windows too; the process's
// own environment and the password database are read in posix/xdg_process_folders.cpp.
#include "platform/folders/xdg_known_folders.h"

#include <utility>

namespace corvelle {

XdgKnownFolders::XdgKnownFolders(Environment environment, RecordedHome recordedHome)
    : environment_(std::move(environment)), recordedHome_(std::move(recordedHome)) {}

Result<std::filesystem::path> XdgKnownFolders::roamingAppData() const {
  return resolve("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> XdgKnownFolders::localAppData() const {
  return resolve("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> XdgKnownFolders::localCache() const {
  return resolve("XDG_CACHE_HOME", ".cache");
}

// The base-directory rules: a variable that is unset, empty or relative is ignored.
Result<std::filesystem::path> XdgKnownFolders::resolve(const char* variable,
                                                       const char* fallback) const {
  // With HOME=/home/user and XDG_CONFIG_HOME=cfg, the relative cfg is passed over and the result
  // is /home/user/.config.
  if (auto value = environment_(variable); value && !value->empty()) {
    std::filesystem::path path(*value);
    if (path.is_absolute()) {
      return path;
    }
  }
  auto base = home();
  if (!base) {
    return base.error();
  }
  return *base / fallback;
}

Result<std::filesystem::path> XdgKnownFolders::home() const {
  if (auto value = environment_("HOME"); value && !value->empty()) {
    std::filesystem::path path(*value);
    if (path.is_absolute()) {
      return path;
    }
  }
  if (recordedHome_) {
    if (auto recorded = recordedHome_()) {
      return *recorded;
    }
  }
  return makeError("the user's home folder is unknown");
}

}  // namespace corvelle
