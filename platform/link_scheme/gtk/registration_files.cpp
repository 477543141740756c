#include "platform/link_scheme/gtk/registration_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/files/atomic_file.h"

namespace corvelle::link_scheme {
namespace {

namespace fs = std::filesystem;

// mimeapps.list and desktop entries are a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxFileSize = 4 << 20;

std::string describe(const char* what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

Result<std::optional<std::string>> readRegistrationFile(const fs::path& path, Owner owner) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (owner == Owner::program) {
    flags |= O_NOFOLLOW;
  }
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT || (owner == Owner::program && errno == ELOOP)) {
      return std::optional<std::string>();
    }
    return makeError(describe("cannot open", path, errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return makeError(describe("cannot inspect", path, error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // A FIFO, a socket or a device in place of the program's own file is replaced by the new
    // file; a folder cannot be, and is reported.
    if (owner == Owner::program && !S_ISDIR(info.st_mode)) {
      return std::optional<std::string>();
    }
    return makeError(path.string() + " is not a regular file");
  }
  if (owner == Owner::user) {
    // A link may lead only to a file of the link's own owner: run with another user's folders
    // (root with a user's HOME), a link there must not make this program rewrite a file that
    // user could not write.
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
      const int error = errno;
      ::close(fd);
      return makeError(describe("cannot inspect", path, error));
    }
    if (S_ISLNK(link.st_mode) && link.st_uid != info.st_uid) {
      ::close(fd);
      return makeError(path.string() + " links to a file of another owner");
    }
  }
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      return makeError(describe("cannot read", path, error));
    }
    if (got == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > kMaxFileSize) {
      ::close(fd);
      return makeError(path.string() + " is too large to be a desktop file");
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

namespace {

// Creates the missing folders of `folder` with mode 0700, as the base-directory rules ask of
// folders a program creates in the user's data and config homes.
Status createFolders(const fs::path& folder) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) {
      continue;
    }
    return makeError(describe("cannot create folder", current, errno));
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return makeError(folder.string() + " is not a folder");
  }
  return Status::success();
}

}  // namespace

// A start that changes nothing writes nothing.
Status writeRegistrationFile(const fs::path& path, std::string_view content,
                             const std::optional<std::string>& current, Owner owner) {
  if (current && *current == content) {
    return Status::success();
  }
  if (auto status = createFolders(path.parent_path()); !status) {
    return status;
  }
  return owner == Owner::program ? files::replaceFileAtomicallyNoFollow(path, content)
                                 : files::replaceFileAtomically(path, content);
}

Status removeRegistrationFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return makeError(describe("cannot remove", path, errno));
  }
  return Status::success();
}

}  // namespace corvelle::link_scheme
