// The tool's commands, for the system's entry (posix/main.cpp, win32/main.cpp) that reads the
// command line.
#pragma once

#include <string>
#include <vector>

namespace corvelle::tool {

// Runs the command that `arguments` name (UTF-8, the tool's own name first) and returns the exit
// status; an exception that escapes a command is reported and ends the tool with status 3.
int runTool(const std::vector<std::string>& arguments);

}  // namespace corvelle::tool
