// Per-user folders as Windows reports them: the roaming and the local application-data known
// folders of the signed-in user.
#pragma once

#include "config/known_folders.h"

namespace corvelle {

class Win32KnownFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> roamingAppData() const override;
  Result<std::filesystem::path> localAppData() const override;
};

}  // namespace corvelle
