// Windows side of replaceFileAtomically: a new file beside the target (CREATE_NEW), written and
// flushed with FlushFileBuffers, then MoveFileExW with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH, which returns only once the rename is on the disk. A read-only target
// makes the move fail: the user's protection is kept, not overwritten.
#include <windows.h>

#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#include "platform/files/atomic_file.h"

namespace corvelle::files {
namespace {

std::string describe(const char* what, const std::filesystem::path& path, DWORD error) {
  return std::string(what) + " " + path.string() + ": " +
         std::system_category().message(static_cast<int>(error));
}

uint64_t randomTag() {
  try {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No entropy source: the process id and CREATE_NEW still keep names apart.
    static uint64_t counter = 0;
    return ++counter;
  }
}

std::filesystem::path temporaryName(const std::filesystem::path& target) {
  auto name = target.filename().wstring();
  if (name.empty() || name.front() != L'.') {
    name.insert(0, L".");
  }
  name += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(randomTag());
  return target.parent_path() / name;
}

// Closes the handle and removes the temporary file unless the move has consumed it.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    if (!path_.empty()) {
      DeleteFileW(path_.c_str());
    }
  }

  Status create(const std::filesystem::path& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto candidate = temporaryName(target);
      HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
        path_ = std::move(candidate);
        return Status::success();
      }
      if (const DWORD error = GetLastError(); error != ERROR_FILE_EXISTS) {
        return makeError(describe("cannot create", candidate, error));
      }
    }
    return makeError("cannot find a free temporary name beside " + target.string());
  }

  Status write(std::string_view contents) {
    while (!contents.empty()) {
      const DWORD chunk =
          contents.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(contents.size());
      DWORD written = 0;
      if (!WriteFile(handle_, contents.data(), chunk, &written, nullptr)) {
        return makeError(describe("cannot write", path_, GetLastError()));
      }
      contents.remove_prefix(written);
    }
    return Status::success();
  }

  Status flushAndClose() {
    if (!FlushFileBuffers(handle_)) {
      return makeError(describe("cannot flush", path_, GetLastError()));
    }
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) {
      return makeError(describe("cannot close", path_, GetLastError()));
    }
    return Status::success();
  }

  Status moveOver(const std::filesystem::path& target) {
    if (!MoveFileExW(path_.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return makeError(describe("cannot rename over", target, GetLastError()));
    }
    path_.clear();
    return Status::success();
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::filesystem::path path_;
};

}  // namespace

Status replaceFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::path target = path;
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    auto resolved = std::filesystem::canonical(path, error);
    if (!error) {
      target = std::move(resolved);
    }
  }
  if (target.filename().empty()) {
    return makeError("no file name in " + path.string());
  }
  // MoveFileExW would replace a read-only file's content while keeping it read-only on some
  // systems and refuse on others; refuse everywhere, before anything is written.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return makeError(describe("cannot replace", target, ERROR_ACCESS_DENIED));
  }
  const auto folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();

  TemporaryFile temporary;
  if (auto status = temporary.create(folder / target.filename()); !status) {
    return status;
  }
  if (auto status = temporary.write(contents); !status) {
    return status;
  }
  if (auto status = temporary.flushAndClose(); !status) {
    return status;
  }
  return temporary.moveOver(target);
}

}  // namespace corvelle::files
