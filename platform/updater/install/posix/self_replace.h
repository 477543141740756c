// Installing an update on Linux, where the release is the program's own single executable: the
// new file takes the place of the running one, and the new version runs from the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::updater {

inline constexpr std::string_view kNotThisProgramError =
    "the update is not an executable of this program for this system";
inline constexpr std::string_view kPackageManagedError =
    "this copy of the program is updated by the system's package manager";

// Whether the package is an executable of this program that this system can run: an ELF file of
// this machine's class, byte order and processor, carrying the program's package-kind marker for
// a single executable.
Status checkProgramExecutable(std::span<const std::uint8_t> package);

// Whether this user could put a new file in place of `program`: a regular file that the user may
// write, in a folder the user may write (a system-wide install is neither).
Status checkProgramReplaceable(const std::filesystem::path& program);

// Puts the package in place of the program's file `program`: written beside it, flushed, given
// the old file's permissions and renamed over it in one step, so that the path holds either the
// old program or the new one, whole. A file the user may not write (a system-wide install) is
// refused before anything is written; on any failure nothing is left behind.
Status replaceProgramFile(const std::filesystem::path& program,
                          std::span<const std::uint8_t> package);

}  // namespace corvelle::updater
