// The module travels inside the executable, so that the program stays one file that an update
// can replace in a single step. It is loaded from an anonymous in-memory file: nothing is written
// to disk, and no file beside the program could be swapped for another one.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// Where the program's file holds the bytes at `address`: the offset within the loadable segment
// of the executable that maps them.
struct FileSpan {
  const unsigned char* address = nullptr;
  off_t offset = -1;
};

int findFileOffset(dl_phdr_info* info, std::size_t, void* data) {
  auto* span = static_cast<FileSpan*>(data);
  // The first object reported is the executable itself.
  const auto target = reinterpret_cast<ElfW(Addr)>(span->address);
  for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
    const ElfW(Phdr)& header = info->dlpi_phdr[index];
    const ElfW(Addr) start = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD && target >= start && target < start + header.p_filesz) {
      span->offset = static_cast<off_t>(header.p_offset + (target - start));
      break;
    }
  }
  return 1;
}

// Copies the image from the program's file into `fd` inside the kernel, so that the pages of the
// executable holding it never become part of this process. False when that cannot be done here;
// nothing has then been written.
bool copyFromProgramFile(int fd, const unsigned char* bytes, std::size_t size) {
  FileSpan span{bytes, -1};
  dl_iterate_phdr(findFileOffset, &span);
  if (span.offset < 0) {
    return false;
  }
  // The file this process runs, even where an update has put another file at its path since.
  const int program = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (program < 0) {
    return false;
  }
  off_t offset = span.offset;
  std::size_t copied = 0;
  bool complete = true;
  while (copied < size) {
    const ssize_t chunk = ::sendfile(fd, program, &offset, size - copied);
    if (chunk < 0 && errno == EINTR) {
      continue;
    }
    if (chunk <= 0) {
      complete = false;
      break;
    }
    copied += static_cast<std::size_t>(chunk);
  }
  if (complete) {
    // The file's cached pages of the image are needed by no one once the copy exists.
    (void)::posix_fadvise(program, span.offset, static_cast<off_t>(size), POSIX_FADV_DONTNEED);
  }
  ::close(program);
  if (!complete && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)) {
    return false;
  }
  return complete;
}

// The slow way: from the mapped image, whose pages are let go again once they are copied.
Status copyFromMemory(int fd, const unsigned char* bytes, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t chunk = ::write(fd, bytes + written, size - written);
    if (chunk < 0 && errno == EINTR) {
      continue;
    }
    if (chunk <= 0) {
      return makeError(systemError("cannot place the desktop module"));
    }
    written += static_cast<std::size_t>(chunk);
  }
  // Read-only pages of the program's file: dropped from this process, read again from the file
  // if anything ever touches them.
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(bytes) + pageSize - 1) & ~(pageSize - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(pageSize - 1);
  if (last > first) {
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
  return Status::success();
}

Result<const DesktopModule*> load() {
  const unsigned char* bytes = corvelle_desktop_module_image;
  const auto size = static_cast<std::size_t>(corvelle_desktop_module_image_end - bytes);
  const int fd = ::memfd_create("corvelle-desktop", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    return makeError(systemError("cannot make room for the desktop module"));
  }
  if (!copyFromProgramFile(fd, bytes, size)) {
    if (Status copied = copyFromMemory(fd, bytes, size); !copied) {
      ::close(fd);
      return copied.error();
    }
  }
  // Sealed before it is loaded: nothing that reaches the file through /proc can change the code.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    const Error error = makeError(systemError("cannot seal the desktop module"));
    ::close(fd);
    return error;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Loaded for good: the module's code runs until the process ends. Functions are bound on first
  // call, as they are for the libraries an executable names itself: binding every import of the
  // web engine and its libraries up front costs start-up time and memory for calls never made.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ::close(fd);  // the mapping stays
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return makeError(std::string("cannot load the desktop module: ") +
                     (reason != nullptr ? reason : "unknown error"));
  }
  using Entry = const DesktopModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kModuleEntry));
  const DesktopModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->version != kModuleVersion || module->makeBackend == nullptr ||
      module->makeBrowserLauncher == nullptr || module->makeMessageDialog == nullptr ||
      module->makeHttpClient == nullptr) {
    return makeError("the desktop module does not belong to this program");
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
