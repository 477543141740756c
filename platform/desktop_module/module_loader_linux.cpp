// The module travels inside the executable, so that the program stays one file that an update
// can replace in a single step. It is loaded from an anonymous in-memory file: nothing is written
// to disk, and no file beside the program could be swapped for another one.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/desktop_module/desktop_module.h"

// The module's bytes, placed in the executable at build time (embedded_module.cpp).
extern "C" const unsigned char corvelle_desktop_module_image[];
extern "C" const unsigned char corvelle_desktop_module_image_end[];

namespace corvelle::desktop_module {
namespace {

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

Result<const DesktopModule*> load() {
  const unsigned char* bytes = corvelle_desktop_module_image;
  const auto size = static_cast<std::size_t>(corvelle_desktop_module_image_end - bytes);
  const int fd = ::memfd_create("corvelle-desktop", MFD_CLOEXEC);
  if (fd < 0) {
    return makeError(systemError("cannot make room for the window module"));
  }
  std::size_t written = 0;
  while (written < size) {
    const ssize_t chunk = ::write(fd, bytes + written, size - written);
    if (chunk < 0 && errno == EINTR) {
      continue;
    }
    if (chunk <= 0) {
      const Error error = makeError(systemError("cannot place the window module"));
      ::close(fd);
      return error;
    }
    written += static_cast<std::size_t>(chunk);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Loaded for good: the module's code runs until the process ends. Functions are bound on first
  // call, as they are for the libraries an executable names itself: binding every import of the
  // web engine and its libraries up front costs start-up time and memory for calls never made.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ::close(fd);  // the mapping stays
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return makeError(std::string("cannot load the window module: ") +
                     (reason != nullptr ? reason : "unknown error"));
  }
  using Entry = const DesktopModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kModuleEntry));
  const DesktopModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->version != kModuleVersion || module->makeBackend == nullptr ||
      module->makeBrowserLauncher == nullptr || module->makeMessageDialog == nullptr ||
      module->makeHttpClient == nullptr) {
    return makeError("the window module does not belong to this program");
  }
  return module;
}

}  // namespace

Result<const DesktopModule*> loadDesktopModule() {
  static std::once_flag once;
  static Result<const DesktopModule*> loaded = makeError("not loaded");
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace corvelle::desktop_module
