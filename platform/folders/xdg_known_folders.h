// Per-user folders from the XDG base directories: XDG_CONFIG_HOME for roaming application data,
// XDG_DATA_HOME for local application data and XDG_CACHE_HOME for caches, each falling back to its
// default under $HOME.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/known_folders.h"

namespace corvelle {

class XdgKnownFolders final : public KnownFolders {
 public:
  using Environment = std::function<std::optional<std::string>(const char* name)>;
  // The home folder the system records for the user, asked when HOME names none.
  using RecordedHome = std::function<std::optional<std::filesystem::path>()>;

  // Reads the process environment (and the password database when HOME is unset). The system's
  // folder of this component defines it.
  XdgKnownFolders();
  // For tests: a given environment and no recorded home.
  explicit XdgKnownFolders(Environment environment, RecordedHome recordedHome = {});

  Result<std::filesystem::path> roamingAppData() const override;
  Result<std::filesystem::path> localAppData() const override;
  Result<std::filesystem::path> localCache() const override;

 private:
  Result<std::filesystem::path> resolve(const char* variable, const char* fallback) const;
  Result<std::filesystem::path> home() const;

  Environment environment_;
  RecordedHome recordedHome_;
};

}  // namespace corvelle
