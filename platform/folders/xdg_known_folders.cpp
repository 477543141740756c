#include "platform/folders/xdg_known_folders.h"

// The base-directory rules are plain text rules and are checked on Windows too; only the password
// database is POSIX.
#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <vector>

namespace corvelle {
namespace {

std::optional<std::string> processVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

XdgKnownFolders::XdgKnownFolders() : environment_(processVariable), usePasswordDatabase_(true) {}

XdgKnownFolders::XdgKnownFolders(Environment environment) : environment_(std::move(environment)) {}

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
#if !defined(_WIN32)
  if (usePasswordDatabase_) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      return std::filesystem::path(found->pw_dir);
    }
  }
#endif
  return makeError("the user's home folder is unknown");
}

}  // namespace corvelle
