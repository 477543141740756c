#include <windows.h>
// After windows.h: these need its types and macros.
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/launcher/launcher.h"
#include "platform/process/win32/wide_text.h"

namespace corvelle {
namespace {

// The shell's default action runs whatever the text names: a program path, a shortcut, a file:
// or search-ms: address. Only addresses that mean a browser, a mail or phone program, or this
// program's own sign-in links are handed over, whoever asks.
bool mayHandOver(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel" ||
         scheme == kLinkScheme;
}

// COM on the calling thread for the length of the call: the shell may hand the request to an
// extension. A thread that already runs COM in another mode keeps it.
class ComForThisCall {
 public:
  ComForThisCall()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForThisCall() {
    if (SUCCEEDED(result_)) {
      CoUninitialize();
    }
  }
  ComForThisCall(const ComForThisCall&) = delete;
  ComForThisCall& operator=(const ComForThisCall&) = delete;

 private:
  HRESULT result_;
};

class ShellExecuteLauncher final : public BrowserLauncher {
 public:
  Status openUrl(const std::string& url) override {
    auto parsed = parseUrl(url);
    if (!parsed) {
      return makeError("not an address: " + url);
    }
    if (!mayHandOver(parsed->scheme())) {
      return makeError("addresses of the scheme \"" + std::string(parsed->scheme()) +
                       "\" are not handed to the system");
    }
    // The parser's serialisation, not the caller's text: what is checked is what is opened.
    auto wide = win32::toWideChecked(parsed->href());
    if (!wide) {
      return wide.error();
    }
    ComForThisCall com;
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof(request);
    // Wait until the shell has accepted or refused the request; a refusal is the caller's to
    // report, never a box of the shell's own.
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.hwnd = nullptr;
    request.lpVerb = nullptr;
    request.lpFile = wide->c_str();
    request.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&request)) {
      return makeError("the system did not open the address: " +
                       win32::systemErrorText(GetLastError()));
    }
    return Status::success();
  }
};

}  // namespace

std::unique_ptr<BrowserLauncher> makeSystemBrowserLauncher() {
  return std::make_unique<ShellExecuteLauncher>();
}

}  // namespace corvelle
