// A stand-in installer for the installation tests: it writes down how it was started and ends.
// The file it writes is named by CORVELLE_TEST_INSTALLER_RECORD (inherited from whoever started
// the update); its three lines, UTF-8:
//   the command line exactly as the system gave it (GetCommandLineW)
//   the path of this program's own file
//   "cleaned-up" when the file named by CORVELLE_TEST_CLEANUP_MARK existed at the start, else
//   "not-cleaned-up"
// It is written beside the record and renamed into place, so a reader never sees half of it.
#include <windows.h>

#include <string>

#include "platform/process/win32/wide_text.h"

namespace {

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

std::string utf8(const std::wstring& text) {
  auto narrow = corvelle::win32::toUtf8Checked(text);
  return narrow ? *narrow : "(not valid UTF-16)";
}

}  // namespace

int main() {
  const std::wstring record = variable(L"CORVELLE_TEST_INSTALLER_RECORD");
  if (record.empty()) {
    return 2;
  }
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::wstring mark = variable(L"CORVELLE_TEST_CLEANUP_MARK");
  const bool cleanedUp =
      !mark.empty() && GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES;

  const std::string text = utf8(GetCommandLineW()) + "\n" + utf8(self) + "\n" +
                           (cleanedUp ? "cleaned-up" : "not-cleaned-up") + "\n";
  const std::wstring part = record + L".part";
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 3;
  }
  DWORD wrote = 0;
  const BOOL written =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  CloseHandle(file);
  if (!written || wrote != text.size() ||
      !MoveFileExW(part.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return 3;
  }
  return 0;
}
