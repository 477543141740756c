#include "platform/shell/win32/webview2_environment_options.h"

#include <string>

namespace corvelle::shell {
namespace {

// The engine's start arguments: no mini menus over selected text and PDFs, and no SmartScreen
// lookups of the pages the program shows.
constexpr const wchar_t* kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

#pragma GCC diagnostic push
// The engine's interfaces have no virtual destructor; the class is final and deletes itself
// only through its own type.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Written out by hand: the SDK's own implementation needs a library that mingw does not have.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, EnvironmentOptions> {
 public:
  static ComPtr<ICoreWebView2EnvironmentOptions> make() {
    return ComPtr<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions());
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return take(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return take(version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) {
      return E_POINTER;
    }
    *allow = singleSignOn_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    singleSignOn_ = allow;
    return S_OK;
  }

 private:
  EnvironmentOptions()
      : ComObject(IID_ICoreWebView2EnvironmentOptions),
        arguments_(kBrowserArguments),
        version_(CORVELLE_WEBVIEW2_TARGET_VERSION) {}

  static HRESULT give(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) {
      return E_POINTER;
    }
    *value = coTaskCopy(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT take(std::wstring& text, LPCWSTR value) {
    text = value != nullptr ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring version_;
  BOOL singleSignOn_ = FALSE;
};

#pragma GCC diagnostic pop

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> makeEnvironmentOptions() {
  return EnvironmentOptions::make();
}

}  // namespace corvelle::shell
