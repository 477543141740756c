/*
 * Reads the executable's path once, under a once_flag, and gives every caller that first result,
 * errors included.
 */
#include "platform/process/program_path.h"

#include <mutex>

namespace corvelle {

Result<std::filesystem::path> programPath() {
  static std::once_flag once;
  static Result<std::filesystem::path> path = makeError("not read");
  std::call_once(once, [] { path = readProgramPath(); });
  return path;
}

}  // namespace corvelle
