// Fixtures for the installer tests: a private scratch folder and ZIP archives built with libzip.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvelle::updater::testing {

namespace fs = std::filesystem;

// A path's text as UTF-8, whatever the system's own form of paths.
inline std::string utf8Of(const fs::path& path) {
  std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

// The path a UTF-8 text with "/" separators names, in the system's own form.
inline fs::path pathOf(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end())).make_preferred();
}

// A fresh folder per test, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      fs::path candidate =
          fs::temp_directory_path() / ("updater-install-" + std::to_string(random()));
      if (fs::create_directory(candidate))
        path_ = candidate;
    }
    if (path_.empty())
      throw std::runtime_error("cannot make a scratch folder");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& path() const { return path_; }

  // Every path below the folder, relative to it, sorted.
  std::vector<std::string> tree() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      found.push_back(utf8Of(fs::relative(entry.path(), path_)));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  fs::path path_;
};

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

// One archive entry: a file with content, a folder (name ending in "/"), or a file whose Unix
// mode says something else (a link, a fifo).
struct ZipEntry {
  std::string name;
  std::string content;
  std::optional<std::uint32_t> unixMode;
};

// Builds the archive in a file next to the tests and returns its bytes.
inline std::vector<std::uint8_t> makeZip(const std::vector<ZipEntry>& entries) {
  ScratchFolder scratch;
  fs::path file = scratch.path() / "fixture.zip";
  int error = 0;
  zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr)
    throw std::runtime_error("zip_open failed");
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = 0;
    if (!entry.name.empty() && entry.name.back() == '/') {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0)
        zip_source_free(source);
    }
    if (index < 0)
      throw std::runtime_error("cannot add " + entry.name + ": " + zip_strerror(archive));
    if (entry.unixMode) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       *entry.unixMode << 16);
    }
  }
  if (zip_close(archive) != 0)
    throw std::runtime_error("zip_close failed");
  // libzip writes no file for an archive without entries: that archive is its end record alone.
  if (!fs::exists(file)) {
    std::vector<std::uint8_t> empty(22, 0);
    empty[0] = 0x50, empty[1] = 0x4B, empty[2] = 0x05, empty[3] = 0x06;
    return empty;
  }
  std::string bytes = readFile(file);
  return bytesOf(bytes);
}

}  // namespace corvelle::updater::testing
