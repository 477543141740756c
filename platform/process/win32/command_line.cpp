#include "platform/process/win32/command_line.h"

#include <windows.h>
// After windows.h: CommandLineToArgvW needs its types.
#include <shellapi.h>

#include <memory>

#include "platform/process/win32/wide_text.h"

namespace corvelle::win32 {
namespace {

struct LocalFreeDeleter {
  void operator()(LPWSTR* list) const { LocalFree(list); }
};

}  // namespace

Result<std::vector<std::string>> commandLineArguments() {
  int count = 0;
  std::unique_ptr<LPWSTR, LocalFreeDeleter> list(CommandLineToArgvW(GetCommandLineW(), &count));
  if (list == nullptr) {
    return makeError("the command line cannot be read: " + systemErrorText(GetLastError()));
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // A lone surrogate cannot become UTF-8; such an argument is no link of ours.
    auto text = narrow(list.get()[i]);
    arguments.push_back(text ? std::move(*text) : std::string());
  }
  return arguments;
}

}  // namespace corvelle::win32
