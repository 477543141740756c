// Windows side of the installation's file steps. CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT
// makes each file a new one at exactly the name asked for: a link planted at that name is the
// name taken, never followed to create its target. Paths go to the system as UTF-16.
#include <windows.h>

#include <string>
#include <utility>

#include "platform/process/win32/wide_text.h"
#include "platform/updater/install/install_fs.h"

namespace corvelle::updater {
namespace {

// For error texts only: a name the system gave back may hold unpaired surrogates, which the
// standard library refuses to convert, and an error text must not fail in its turn.
std::string shown(const std::filesystem::path& path) {
  return win32::toUtf8(path.native());
}

Error ioError(const char* what, const std::filesystem::path& path, DWORD error) {
  return makeError(std::string(what) + " " + shown(path) + ": " + win32::systemErrorText(error));
}

HANDLE toHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Result<std::filesystem::path> pathFromUtf8(std::string_view utf8) {
  Result<std::wstring> wide = win32::toWideChecked(utf8);
  if (!wide)
    return makeError("the name is not valid UTF-8 text");
  return std::filesystem::path(std::move(*wide));
}

Status makePrivateFolder(const std::filesystem::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr))
    return ioError("cannot create folder", path, GetLastError());
  // CreateDirectoryW may resolve a dangling link at the name and create the folder where it
  // points. What now stands at the name must be a plain folder, or the folder is not the one asked
  // for (and the link's target, someone else's choice, is left alone).
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return ioError("cannot check the new folder", path, GetLastError());
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return makeError("cannot create folder " + shown(path) + ": a link stands at that name");
  return Status::success();
}

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
  // No sharing: nobody reads a half-written installer or writes into it while it is made.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return ioError("cannot create file", path, GetLastError());
  return NewFile(path, reinterpret_cast<std::intptr_t>(handle));
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1)
      CloseHandle(toHandle(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() {
  if (handle_ != -1)
    CloseHandle(toHandle(handle_));
}

Status NewFile::write(std::span<const std::uint8_t> bytes) {
  if (handle_ == -1)
    return makeError("file already closed: " + shown(path_));
  // WriteFile takes a 32-bit length; a package may be larger.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < kChunk ? bytes.size() : kChunk);
    DWORD wrote = 0;
    if (!WriteFile(toHandle(handle_), bytes.data(), chunk, &wrote, nullptr))
      return ioError("cannot write", path_, GetLastError());
    if (wrote == 0)
      return makeError("cannot write " + shown(path_) + ": the system wrote nothing");
    bytes = bytes.subspan(wrote);
  }
  return Status::success();
}

Status NewFile::close() {
  if (handle_ == -1)
    return makeError("file already closed: " + shown(path_));
  HANDLE handle = toHandle(std::exchange(handle_, -1));
  if (!CloseHandle(handle))
    return ioError("cannot close", path_, GetLastError());
  return Status::success();
}

}  // namespace corvelle::updater
