// A whole file, readable in place: release packages run to hundreds of megabytes, and a second
// copy in memory would double what verifying one costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/result.h"

namespace corvelle::tool {

class MappedFile {
 public:
  // Only regular files: a pipe or a device has no size to map, and a folder no bytes.
  static Result<MappedFile> open(const std::string& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void release() noexcept;

  // Mapped by this object and unmapped by it; null for an empty file.
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace corvelle::tool
