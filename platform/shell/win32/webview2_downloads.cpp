// Downloads in the WebView2 web view: accepted only from origins the window allows, saved in the
// user's download folder under a name of the program's making that no existing file has.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/shell/downloads.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {
namespace {

struct CoTaskPath {
  PWSTR text = nullptr;
  CoTaskPath() = default;
  CoTaskPath(const CoTaskPath&) = delete;
  CoTaskPath& operator=(const CoTaskPath&) = delete;
  ~CoTaskPath() { CoTaskMemFree(text); }
};

Result<std::wstring> downloadFolder() {
  CoTaskPath folder;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder.text)) ||
      folder.text == nullptr) {
    return makeError("the download folder is unknown");
  }
  return std::wstring(folder.text);
}

// Creates `path` only if nothing is there: the name is then ours, and no existing file can be
// replaced through it.
NameClaim claimFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return NameClaim::claimed;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NameClaim::taken
                                                                     : NameClaim::failed;
}

using DownloadStateChanged =
    Handler<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*, IUnknown*>;

// Removes the file claimed for a download, unless something was written to it after all.
void removeEmptyClaim(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0 &&
      data.nFileSizeLow == 0) {
    DeleteFileW(path.c_str());
  }
}

// The last part of the path the engine suggests: the name it took from the site.
std::wstring_view suggestedName(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void WebView2Window::registerDownloads() {
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};
  // Newer engines only; an older one answers E_NOINTERFACE and downloads keep the engine's way.
  if (auto webView4 = webView_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    webView4->add_DownloadStarting(
        DownloadStarting::make(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
              if (args == nullptr) {
                return S_OK;
              }
              if (auto self = weak.lock()) {
                self->decideDownload(args);
              } else {
                args->put_Cancel(TRUE);
              }
              return S_OK;
            })
            .get(),
        &token);
  }
}

void WebView2Window::decideDownload(ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  CoTaskString source;
  if (FAILED(args->get_DownloadOperation(operation.put())) || !operation ||
      FAILED(operation->get_Uri(source.put())) ||
      !acceptsDownload(win32::toUtf8(source.view()), attributes_.isAllowedUrl)) {
    args->put_Cancel(TRUE);
    return;
  }
  CoTaskString suggested;
  if (FAILED(args->get_ResultFilePath(suggested.put()))) {
    args->put_Cancel(TRUE);
    return;
  }
  auto folder = downloadFolder();
  if (!folder) {
    args->put_Cancel(TRUE);
    return;
  }
  const std::string safeName = sanitizeDownloadName(win32::toUtf8(suggestedName(suggested.view())));
  auto name = claimDownloadName(safeName, [&](const std::string& candidate) {
    return claimFile(*folder + L"\\" + win32::toWide(candidate));
  });
  if (!name) {
    args->put_Cancel(TRUE);
    return;
  }
  // The claimed file is empty and ours: the engine writes the download over it.
  const std::wstring path = *folder + L"\\" + win32::toWide(*name);
  if (FAILED(args->put_ResultFilePath(path.c_str()))) {
    DeleteFileW(path.c_str());
    args->put_Cancel(TRUE);
    return;
  }
  // A download that ends without its file (cancelled, failed) leaves no empty claim behind.
  EventRegistrationToken token{};
  operation->add_StateChanged(
      DownloadStateChanged::make(IID_ICoreWebView2StateChangedEventHandler,
                                 [path](ICoreWebView2DownloadOperation* download, IUnknown*) {
                                   COREWEBVIEW2_DOWNLOAD_STATE state{};
                                   if (download != nullptr &&
                                       SUCCEEDED(download->get_State(&state)) &&
                                       state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
                                     removeEmptyClaim(path);
                                   }
                                   return S_OK;
                                 })
          .get(),
      &token);
}

}  // namespace corvelle::shell
