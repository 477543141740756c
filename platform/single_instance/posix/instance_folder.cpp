#include "platform/single_instance/posix/instance_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/single_instance/posix/local_socket.h"
#include "platform/single_instance/posix/unique_fd.h"

namespace corvelle::single_instance {
namespace {

namespace fs = std::filesystem;

// XDG_RUNTIME_DIR is the session's own folder; it is taken only when it looks like one, since a
// shared folder would let another user reach or replace the socket.
bool usableRuntimeDirectory(const fs::path& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The fallback folder sits in a directory everyone can write to, so whatever is found there is
// checked on the opened folder itself: a symlink, another user's folder or one that others can
// enter is refused.
Result<fs::path> privateFolder(const fs::path& folder) {
  bool created = ::mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    return makeError(describe("cannot create the folder", folder, errno));
  }
  // A restrictive umask may have taken bits that this user needs. Nobody else can put anything
  // in place of a folder just made in a sticky directory.
  if (created && ::chmod(folder.c_str(), 0700) != 0) {
    return makeError(describe("cannot set the mode of", folder, errno));
  }
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return makeError(describe("not a private folder:", folder, errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return makeError(describe("cannot inspect", folder, errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) {
    return makeError("refusing " + folder.string() +
                     ": not a directory of this user with mode 0700");
  }
  return folder;
}

}  // namespace

std::string lockName(const std::string& identifier) {
  return identifier + "-sim";
}
std::string socketName(const std::string& identifier) {
  return identifier + "-sic";
}

InstancePlaces systemInstancePlaces() {
  InstancePlaces places;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    places.runtimeDirectory = runtime;
  }
  return places;
}

Result<fs::path> instanceFolder(const std::string& identifier, const InstancePlaces& places) {
  if (identifier.empty() || identifier.find('/') != std::string::npos) {
    return makeError("the application identifier cannot name a file: \"" + identifier + "\"");
  }
  const std::string socket = socketName(identifier);
  if (places.runtimeDirectory && !places.runtimeDirectory->empty() &&
      places.runtimeDirectory->front() == '/') {
    const fs::path runtime(*places.runtimeDirectory);
    if (usableRuntimeDirectory(runtime) && fitsSocketAddress(runtime / socket)) {
      return runtime;
    }
  }
  const fs::path fallback =
      places.fallbackParent / (identifier + "-" + std::to_string(::geteuid()));
  if (!fitsSocketAddress(fallback / socket)) {
    return makeError("the socket path is too long: " + (fallback / socket).string());
  }
  return privateFolder(fallback);
}

}  // namespace corvelle::single_instance
