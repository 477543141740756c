// The few file-system steps of an installation that each platform makes its own way: a folder
// only the user can enter, and files that must be new (never an existing file, never through a
// link someone left at that name).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::updater {

// A name the program holds as UTF-8 (an archive entry, the product and version) as this system's
// path: the bytes as they are on POSIX; on Windows the UTF-16 of the text, where the standard
// library would read the bytes in a narrow code page and write a different name. Text that is
// not UTF-8 has no Windows name and is an error there.
Result<std::filesystem::path> pathFromUtf8(std::string_view utf8);

// Creates `path` as a new folder for the user alone (mode 0700 on POSIX; on Windows the user's
// temporary folder passes its own access rules on); an existing entry of that name, link or not,
// is an error.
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
inline Status writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  Result<NewFile> file = NewFile::create(path);
  if (!file)
    return file.error();
  if (Status wrote = file->write(bytes); !wrote)
    return wrote;
  return file->close();
}

}  // namespace corvelle::updater
