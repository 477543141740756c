// The process's command line as the system keeps it (UTF-16), both ways: read back and split the
// way the C runtime splits it, converted to UTF-8 (main's own argv comes in the ANSI code page and
// loses every character outside it), and formed for a new process so that its C runtime reads
// every argument back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace corvelle::win32 {

Result<std::vector<std::string>> commandLineArguments();

// One argument quoted for a Windows command line so that the C runtime's reader (and
// CommandLineToArgvW) gives it back unchanged.
std::wstring quoteCommandLineArgument(std::wstring_view argument);
// The whole command line: every argument quoted, separated by single spaces.
std::wstring buildCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace corvelle::win32
