// A child program for the process tests: it reports what it was started with, or stops fatally.
//   win32_child print-arguments ...   one argument per line, UTF-8, on standard output
//   win32_child fatal-stop MESSAGE    the program's fatal stop, with a clean-up and an exception
//                                     filter in place that must never run
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process/win32/command_line.h"
#include "src/startup.h"

namespace {

LONG WINAPI reportFilter(EXCEPTION_POINTERS*) {
  std::fputs("exception filter ran\n", stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int main() {
  auto arguments = corvelle::win32::commandLineArguments();
  if (!arguments || arguments->size() < 2) {
    return 2;
  }
  const std::string& mode = (*arguments)[1];
  if (mode == "print-arguments") {
    // The bytes as they are: no line-end translation.
    _setmode(_fileno(stdout), _O_BINARY);
    for (std::size_t i = 2; i < arguments->size(); ++i) {
      std::fwrite((*arguments)[i].data(), 1, (*arguments)[i].size(), stdout);
      std::fputc('\n', stdout);
    }
    return 0;
  }
  if (mode == "fatal-stop" && arguments->size() == 3) {
    std::atexit([] { std::fputs("clean-up ran\n", stderr); });
    SetUnhandledExceptionFilter(reportFilter);
    corvelle::fatalStop((*arguments)[2]);
  }
  return 2;
}
