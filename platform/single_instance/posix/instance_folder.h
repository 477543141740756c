// Where the running copy keeps its lock file and its socket: $XDG_RUNTIME_DIR, or, without a
// usable one, a private folder under /tmp that must be a real directory of this user with mode
// 0700; anything else there is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace corvelle::single_instance {

struct InstancePlaces {
  std::optional<std::string> runtimeDirectory;  // $XDG_RUNTIME_DIR as the process got it
  std::filesystem::path fallbackParent = "/tmp";
};

// The places of this process.
InstancePlaces systemInstancePlaces();

// The folder that holds the lock and the socket, created when it is the private fallback folder.
// Refused (an error) when the fallback folder is not a directory of this user with mode 0700.
Result<std::filesystem::path> instanceFolder(const std::string& identifier,
                                             const InstancePlaces& places);

// The names of the two files in that folder.
std::string lockName(const std::string& identifier);
std::string socketName(const std::string& identifier);

}  // namespace corvelle::single_instance
