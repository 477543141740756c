#include "platform/shell/win32/webview2_loader.h"

#include "platform/process/win32/wide_text.h"

namespace corvelle::shell {
namespace {

constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";

std::wstring programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return std::wstring();
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

WebView2Loader loadWebView2Loader() {
  WebView2Loader found;
  const std::wstring folder = programFolder();
  const std::wstring path = folder + L"\\" + kLoaderName;
  HMODULE loader = folder.empty()
                       ? nullptr
                       : LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader == nullptr) {
    found.problem = "the web engine's loader " + win32::toUtf8(path) +
                    " could not be loaded (Windows error " + std::to_string(GetLastError()) + ")";
    return found;
  }
  found.createEnvironment = reinterpret_cast<CreateEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (found.createEnvironment == nullptr) {
    found.problem = "the web engine's loader " + win32::toUtf8(path) + " is not usable";
  }
  return found;
}

}  // namespace corvelle::shell
