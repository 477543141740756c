// Known folders that answer from fields, or fail.
#pragma once

#include <filesystem>
#include <optional>

#include "config/known_folders.h"

namespace corvelle::testing {

class FakeFolders final : public KnownFolders {
 public:
  // Tests may change either path at any time, since each call reads the field afresh. Resetting
  // one makes only that folder fail, and the other still answers.
  std::optional<std::filesystem::path> roaming = "/home/user/.config";
  std::optional<std::filesystem::path> local = "/home/user/.local/share";

  Result<std::filesystem::path> roamingAppData() const override { return answer(roaming); }
  Result<std::filesystem::path> localAppData() const override { return answer(local); }

 private:
  // An absent path becomes an error, not an empty path.
  static Result<std::filesystem::path> answer(const std::optional<std::filesystem::path>& path) {
    if (!path) {
      return makeError("folder unknown");
    }
    return *path;
  }
};

}  // namespace corvelle::testing
