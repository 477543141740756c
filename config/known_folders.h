// The user's per-user folders as the system reports them. Each lookup can fail.
#pragma once

#include <filesystem>

#include "platform/base/result.h"

namespace corvelle {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // Roaming application data (XDG_CONFIG_HOME on Linux).
  virtual Result<std::filesystem::path> roamingAppData() const = 0;
  // Local application data (XDG_DATA_HOME on Linux).
  virtual Result<std::filesystem::path> localAppData() const = 0;
  // Where the program's caches go (XDG_CACHE_HOME on Linux); a system without a folder of its
  // own for them keeps them with the local application data.
  virtual Result<std::filesystem::path> localCache() const { return localAppData(); }
};

}  // namespace corvelle
