// Where this process's executable lives on disk.
#pragma once

#include <filesystem>

#include "platform/base/result.h"

namespace corvelle {

// The absolute path of the running executable, as it was when first asked. The program asks at
// its very start: an update later renames a new file over that path, after which the system
// reports the old file as deleted, while the path is where the program starts from next time.
Result<std::filesystem::path> programPath();

// What the system says now; one file per system (posix/program_path.cpp, win32/program_path.cpp).
Result<std::filesystem::path> readProgramPath();

}  // namespace corvelle
