// The Windows form of the package reader: the C runtime's descriptors, in binary mode. The path
// is UTF-8, as the tool reads its whole command line, and is opened by its UTF-16 name.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/process/win32/wide_text.h"
#include "tools/corvelle_tool/package_file.h"

namespace corvelle::tool {
namespace {

Error systemError(const std::string& what, const std::string& path, int error) {
  return Error{"cannot " + what + " " + path + ": " + std::strerror(error)};
}

}  // namespace

Result<PackageFile> PackageFile::open(const std::string& path) {
  auto name = win32::toWideChecked(path);
  if (!name) {
    return Error{"cannot open " + path + ": the name is not valid UTF-8"};
  }
  const int fd = ::_wopen(name->c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT | _O_SEQUENTIAL);
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  PackageFile file(fd, path);
  struct _stat64 info {};
  if (::_fstat64(fd, &info) != 0) {
    return systemError("read", path, errno);
  }
  if ((info.st_mode & _S_IFMT) != _S_IFREG) {
    return Error{path + " is not a regular file"};
  }
  return file;
}

Result<std::size_t> PackageFile::read(std::span<std::uint8_t> buffer) {
  const unsigned count = buffer.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(buffer.size());
  const int got = ::_read(fd_, buffer.data(), count);
  if (got < 0) {
    return systemError("read", path_, errno);
  }
  return static_cast<std::size_t>(got);
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::_close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) {
    ::_close(fd_);
  }
}

}  // namespace corvelle::tool
