// The process's command line as the system keeps it (UTF-16), split the way the C runtime splits
// it and converted to UTF-8. main's own argv comes in the ANSI code page and loses every
// character outside it.
#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"

namespace corvelle::win32 {

Result<std::vector<std::string>> commandLineArguments();

}  // namespace corvelle::win32
