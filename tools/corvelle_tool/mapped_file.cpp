/*
 * Maps a regular file read-only and returns an object that owns the mapping. The descriptor is
 * closed before open returns, since a mapping outlives it, so only address and size need managing.
 * Moves hand both over and leave the source null, so each mapping is unmapped once.
 */
#include "tools/corvelle_tool/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace corvelle::tool {
namespace {

Error systemError(const std::string& what, const std::string& path) {
  return Error{"cannot " + what + " " + path + ": " + std::strerror(errno)};
}

}  // namespace

Result<MappedFile> MappedFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return systemError("open", path);
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    // The message is built before close, which may overwrite errno.
    Error error = systemError("read", path);
    ::close(fd);
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Error{path + " is not a regular file"};
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap rejects a length of zero, so an empty file succeeds here with a null address and size 0.
  if (size == 0) {
    ::close(fd);
    return MappedFile(nullptr, 0);
  }
  // Populating the whole mapping up front costs one pass over the page cache instead of a fault
  // per page while the digest runs; the digest then reads it once, front to back.
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  // Built even when mmap succeeded, because errno must be read before close; it is then dropped
  // unused.
  Error mapError = systemError("map", path);
  ::close(fd);
  if (data == MAP_FAILED) {
    return mapError;
  }
  madvise(data, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const std::uint8_t*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test, a self-move would unmap the very bytes it means to keep.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  release();
}

void MappedFile::release() noexcept {
  if (data_ != nullptr) {
    munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
  }
}

}  // namespace corvelle::tool
