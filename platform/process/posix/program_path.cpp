#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/process/program_path.h"

namespace corvelle {

Result<std::filesystem::path> readProgramPath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return makeError(std::string("cannot find the program's own file: ") + std::strerror(errno));
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // The kernel marks a file that is no longer at its path; that path is not this program's.
  if (buffer.empty() || buffer.front() != '/' || buffer.ends_with(" (deleted)")) {
    return makeError("cannot find the program's own file: it was removed or replaced");
  }
  return std::filesystem::path(buffer);
}

}  // namespace corvelle
