#include "platform/updater/install/posix/self_replace.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/atomic_file.h"
#include "platform/updater/check/package_kind.h"

namespace corvelle::updater {
namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
#else
#error "unknown processor: name its ELF machine here"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

using Header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

}  // namespace

Status checkProgramExecutable(std::span<const std::uint8_t> package) {
  Header header;
  if (package.size() < sizeof header) {
    return makeError(std::string(kNotThisProgramError));
  }
  std::memcpy(&header, package.data(), sizeof header);
  const bool runnable =
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == kClass &&
      header.e_ident[EI_DATA] == kByteOrder &&
      (header.e_type == ET_EXEC || header.e_type == ET_DYN) && header.e_machine == kMachine;
  if (!runnable) {
    return makeError(std::string(kNotThisProgramError));
  }
  // The marker as a build of this program for a single executable carries it, NUL included.
  const std::string marker = std::string(kPackageKindPrefix) + "BIN";
  const auto* begin = reinterpret_cast<const char*>(package.data());
  const auto* end = begin + package.size();
  const auto found = std::search(begin, end, marker.c_str(), marker.c_str() + marker.size() + 1);
  if (found == end) {
    return makeError(std::string(kNotThisProgramError));
  }
  return Status::success();
}

Status checkProgramReplaceable(const std::filesystem::path& program) {
  struct stat current {};
  if (::stat(program.c_str(), &current) != 0) {
    return makeError("cannot read " + program.string() + ": " + std::strerror(errno));
  }
  if (!S_ISREG(current.st_mode)) {
    return makeError(program.string() + " is not a file");
  }
  // The program's own file decides whether this user installs updates at all; the rename that
  // puts the new file in place needs its folder as well.
  if (::access(program.c_str(), W_OK) != 0) {
    return makeError("cannot write " + program.string() + ": " + std::strerror(errno));
  }
  const auto folder = program.has_parent_path() ? program.parent_path() : ".";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return makeError("cannot write in " + folder.string() + ": " + std::strerror(errno));
  }
  return Status::success();
}

Status replaceProgramFile(const std::filesystem::path& program,
                          std::span<const std::uint8_t> package) {
  if (Status can = checkProgramReplaceable(program); !can) {
    return can;
  }
  return files::replaceFileAtomically(
      program, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
}

}  // namespace corvelle::updater
