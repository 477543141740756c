#include "platform/folders/win32/win32_known_folders.h"

#include <windows.h>
// After windows.h: these need its types and macros.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "platform/process/win32/wide_text.h"

namespace corvelle {
namespace {

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

Result<std::filesystem::path> knownFolder(const KNOWNFOLDERID& id, const char* what) {
  wchar_t* raw = nullptr;
  // The folder as it is, for the current user; it is not created here (each user of the folder
  // creates what it writes).
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The string is the caller's to free even when the call fails.
  std::unique_ptr<wchar_t, CoTaskMemDeleter> text(raw);
  if (FAILED(result)) {
    return makeError(std::string("Windows cannot report the ") + what +
                     " folder: " + win32::systemErrorText(static_cast<unsigned long>(result)));
  }
  if (text == nullptr || *text == L'\0') {
    return makeError(std::string("Windows reported an empty ") + what + " folder");
  }
  std::filesystem::path path(text.get());
  if (!path.is_absolute()) {
    return makeError(std::string("Windows reported a relative ") + what + " folder");
  }
  return path;
}

}  // namespace

Result<std::filesystem::path> Win32KnownFolders::roamingAppData() const {
  return knownFolder(FOLDERID_RoamingAppData, "roaming application-data");
}

Result<std::filesystem::path> Win32KnownFolders::localAppData() const {
  return knownFolder(FOLDERID_LocalAppData, "local application-data");
}

}  // namespace corvelle
