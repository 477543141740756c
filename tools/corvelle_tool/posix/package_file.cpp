#include "tools/corvelle_tool/package_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace corvelle::tool {
namespace {

Error systemError(const std::string& what, const std::string& path, int error) {
  return Error{"cannot " + what + " " + path + ": " + std::strerror(error)};
}

}  // namespace

Result<PackageFile> PackageFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  PackageFile file(fd, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return systemError("read", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return Error{path + " is not a regular file"};
  }
  // The kernel reads ahead generously for a file read once from start to end.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

Result<std::size_t> PackageFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return systemError("read", path_, errno);
    }
  }
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace corvelle::tool
