// The few file-system steps of an installation that each platform makes its own way: a folder
// only the user can enter, and files that must be new (never an existing file, never through a
// link someone left at that name).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/result.h"

namespace corvelle::updater {

// Creates `path` as a new folder for the user alone (mode 0700 on POSIX); an existing entry of
// that name, link or not, is an error.
Status makePrivateFolder(const std::filesystem::path& path);

// A file created new for writing; dropped without close() it is closed but left on disk.
class NewFile {
 public:
  static Result<NewFile> create(const std::filesystem::path& path);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  Status write(std::span<const std::uint8_t> bytes);
  Status close();

 private:
  NewFile(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}

  std::filesystem::path path_;
  std::intptr_t handle_ = -1;
};

// Writes `bytes` to a new file at `path` and closes it.
Status writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace corvelle::updater
