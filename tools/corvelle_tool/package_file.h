// A release package read front to back in pieces: packages run to hundreds of megabytes, and the
// signature check needs each byte once, so neither a copy in memory nor a mapping is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/result.h"

namespace corvelle::tool {

class PackageFile {
 public:
  // Only regular files: a pipe or a device could change under the check, and a folder has no
  // bytes.
  static Result<PackageFile> open(const std::string& path);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // The next bytes into `buffer`: how many, 0 at the end, or the system's error.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);

 private:
  PackageFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

}  // namespace corvelle::tool
