#include "platform/shell/win32/program_restart.h"

#include <windows.h>

#include "platform/process/win32/command_line.h"
#include "platform/process/win32/wide_text.h"

namespace corvelle::shell {

void startProgramAgain(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments) {
  // The new copy's command line keeps the name this one was started by.
  std::vector<std::wstring> commandLine;
  commandLine.reserve(arguments.size() + 1);
  if (arguments.empty()) {
    commandLine.push_back(program.wstring());
  }
  for (const auto& argument : arguments) {
    commandLine.push_back(win32::toWide(argument));
  }
  std::wstring line = win32::buildCommandLine(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // No handle is inherited: nothing this copy holds lives on in the new one.
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    // The restart follows the user's action: the new copy's window may come to the front.
    AllowSetForegroundWindow(process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace corvelle::shell
