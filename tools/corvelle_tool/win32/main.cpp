// The tool's entry on Windows. The C runtime's argv is in the ANSI code page and loses every
// character outside it; the system keeps the command line in UTF-16. What the tool prints is
// UTF-8 too.
#include <windows.h>

#include <iostream>

#include "platform/process/win32/command_line.h"
#include "tools/corvelle_tool/tool.h"

int main() {
  auto arguments = corvelle::win32::commandLineArguments();
  if (!arguments) {
    std::cerr << "corvelle-tool: the command line cannot be read: " << arguments.error().message
              << '\n';
    return 2;
  }
  SetConsoleOutputCP(CP_UTF8);
  return corvelle::tool::runTool(*arguments);
}
