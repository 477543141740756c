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

bool needsQuotes(std::wstring_view argument) {
  return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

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
    auto text = toUtf8Checked(list.get()[i]);
    arguments.push_back(text ? std::move(*text) : std::string());
  }
  return arguments;
}

std::wstring quoteCommandLineArgument(std::wstring_view argument) {
  if (!needsQuotes(argument)) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is doubled, and the quote
    // itself escaped.
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows: trailing backslashes are doubled so that it stays a quote.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring buildCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const auto& argument : arguments) {
    if (!line.empty()) {
      line.push_back(L' ');
    }
    line += quoteCommandLineArgument(argument);
  }
  return line;
}

}  // namespace corvelle::win32
