// POSIX side of replaceFileAtomically: open(O_EXCL), write, fsync, rename, fsync of the folder.
// A Windows version would write the same way and finish with MoveFileExW(MOVEFILE_REPLACE_EXISTING
// | MOVEFILE_WRITE_THROUGH).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "platform/files/atomic_file.h"

namespace corvelle::files {
namespace {

std::string describe(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

uint64_t randomTag() {
  try {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No entropy source: the pid and O_EXCL still keep names apart.
    static uint64_t counter = 0;
    return ++counter;
  }
}

// ".NAME.tmp-" (NAME keeps a leading dot of its own), then "PID-TAG".
std::string temporaryPrefix(const std::filesystem::path& target) {
  auto name = target.filename().string();
  if (name.empty() || name.front() != '.') {
    name.insert(0, ".");
  }
  return name + ".tmp-";
}

std::filesystem::path temporaryName(const std::filesystem::path& target) {
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(randomTag()));
  return target.parent_path() / (temporaryPrefix(target) + std::to_string(::getpid()) + "-" + tag);
}

// The process id of a temporary name made for the prefix, when the rest is "PID-TAG" exactly.
std::optional<pid_t> temporaryOwner(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash - 1 != 16) {
    return std::nullopt;
  }
  long long pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  if (pid <= 0) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

// Closes the descriptor and removes the temporary file unless the rename has consumed it.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }

  Status create(const std::filesystem::path& target, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto candidate = temporaryName(target);
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return Status::success();
      }
      if (errno != EEXIST) {
        return makeError(describe("cannot create", candidate, errno));
      }
    }
    return makeError("cannot find a free temporary name beside " + target.string());
  }

  Status setMode(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) {
      return makeError(describe("cannot set the permissions of", path_, errno));
    }
    return Status::success();
  }

  Status write(std::string_view contents) {
    while (!contents.empty()) {
      const ssize_t written = ::write(fd_, contents.data(), contents.size());
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return makeError(describe("cannot write", path_, errno));
      }
      contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return Status::success();
  }

  Status syncAndClose() {
    if (::fsync(fd_) != 0) {
      return makeError(describe("cannot flush", path_, errno));
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      return makeError(describe("cannot close", path_, errno));
    }
    return Status::success();
  }

  Status renameOver(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return makeError(describe("cannot rename over", target, errno));
    }
    path_.clear();
    return Status::success();
  }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

Status syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return makeError(describe("cannot open folder", folder, errno));
  }
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a folder at all; the rename has still happened.
  if (result != 0 && error != EINVAL) {
    return makeError(describe("cannot flush folder", folder, error));
  }
  return Status::success();
}

}  // namespace

namespace {

// Writes a new file beside `target` and renames it over whatever `target` names, a link
// included: nothing at `target` is opened or followed.
Status writeBesideAndRename(const std::filesystem::path& target, std::string_view contents) {
  if (target.filename().empty()) {
    return makeError("no file name in " + target.string());
  }
  const auto folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();

  struct stat old {};
  const bool hadOld = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  TemporaryFile temporary;
  // A new file gets the usual 0666 narrowed by the umask; a replaced one keeps the permissions
  // the user gave the old one.
  if (auto status = temporary.create(folder / target.filename(), hadOld ? 0600 : 0666); !status) {
    return status;
  }
  if (hadOld) {
    if (auto status = temporary.setMode(old.st_mode & 07777); !status) {
      return status;
    }
  }
  if (auto status = temporary.write(contents); !status) {
    return status;
  }
  if (auto status = temporary.syncAndClose(); !status) {
    return status;
  }
  if (auto status = temporary.renameOver(target); !status) {
    return status;
  }
  return syncFolder(folder);
}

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
  return writeBesideAndRename(target, contents);
}

Status replaceFileAtomicallyNoFollow(const std::filesystem::path& path, std::string_view contents) {
  return writeBesideAndRename(path, contents);
}

std::size_t removeStaleTemporaries(const std::filesystem::path& path) {
  if (path.filename().empty()) {
    return 0;
  }
  const auto folderPath =
      path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    return 0;
  }
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return 0;
  }
  const std::string prefix = temporaryPrefix(path);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const auto owner = temporaryOwner(entry->d_name, prefix);
    // A process that still runs (or that this user may not signal) may be writing it now.
    if (!owner || ::kill(*owner, 0) == 0 || errno != ESRCH) {
      continue;
    }
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    if (::unlinkat(folder, entry->d_name, 0) == 0) {
      ++removed;
    }
  }
  ::closedir(listing);
  return removed;
}

}  // namespace corvelle::files
