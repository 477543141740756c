#include <windows.h>

#include <string>

#include "platform/process/program_path.h"

namespace corvelle {

Result<std::filesystem::path> readProgramPath() {
  // Wide characters throughout: the ANSI form loses every name outside the code page.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return makeError("cannot find the program's own file: error " +
                       std::to_string(GetLastError()));
    }
    // A cut-short name fills the buffer exactly; anything shorter is whole.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768) {
      return makeError("cannot find the program's own file: its path is too long");
    }
    buffer.resize(buffer.size() * 2);
  }
  std::filesystem::path path(buffer);
  if (!path.is_absolute()) {
    return makeError("cannot find the program's own file: the system gave a relative path");
  }
  return path;
}

}  // namespace corvelle
