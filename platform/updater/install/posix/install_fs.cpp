// POSIX side of the installation's file steps. O_EXCL with O_NOFOLLOW makes each file a new one
// at exactly the name asked for: nothing already there, a planted link included, is reused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/updater/install/install_fs.h"

namespace corvelle::updater {
namespace {

Error ioError(const char* what, const std::filesystem::path& path, int error) {
  return makeError(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

Result<std::filesystem::path> pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(utf8);
}

Status makePrivateFolder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0)
    return ioError("cannot create folder", path, errno);
  return Status::success();
}

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return ioError("cannot create file", path, errno);
  return NewFile(path, fd);
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0)
      ::close(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() {
  if (handle_ >= 0)
    ::close(static_cast<int>(handle_));
}

Status NewFile::write(std::span<const std::uint8_t> bytes) {
  if (handle_ < 0)
    return makeError("file already closed: " + path_.string());
  while (!bytes.empty()) {
    ssize_t wrote = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR)
        continue;
      return ioError("cannot write", path_, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return Status::success();
}

Status NewFile::close() {
  if (handle_ < 0)
    return makeError("file already closed: " + path_.string());
  int fd = static_cast<int>(std::exchange(handle_, -1));
  // A close that fails may have lost data written before it (NFS, quotas): the file is not trusted.
  if (::close(fd) != 0)
    return ioError("cannot close", path_, errno);
  return Status::success();
}

}  // namespace corvelle::updater
