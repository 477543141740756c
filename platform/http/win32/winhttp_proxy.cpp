#include "platform/http/win32/winhttp_proxy.h"

#include "platform/process/win32/wide_text.h"

namespace corvelle::http::winhttp {
namespace {

std::wstring take(wchar_t* text) {
  GlobalText owned(text);
  return owned ? std::wstring(owned.get()) : std::wstring();
}

Status setProxy(HINTERNET request, WINHTTP_PROXY_INFO& info) {
  if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info))) {
    return makeError("the system's proxy could not be set for the request: " +
                     win32::systemErrorText(GetLastError()));
  }
  return Status::success();
}

}  // namespace

Result<SystemProxy> SystemProxy::open(const std::wstring& agent) {
  SystemProxy proxy;
  proxy.session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (proxy.session_) {
    proxy.automatic_ = true;
    return proxy;
  }
  // Before Windows 8.1 the automatic type is refused (ERROR_INVALID_PARAMETER).
  proxy.session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!proxy.session_) {
    return makeError("the system's HTTP client could not start: " +
                     win32::systemErrorText(GetLastError()));
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
    proxy.autoDetect_ = settings.fAutoDetect != FALSE;
    proxy.autoConfigUrl_ = take(settings.lpszAutoConfigUrl);
    proxy.proxy_ = take(settings.lpszProxy);
    proxy.bypass_ = take(settings.lpszProxyBypass);
  }
  // Without the user's settings the session's own default (WinHTTP's machine setting, usually a
  // direct connection) stays.
  return proxy;
}

Status SystemProxy::applyTo(HINTERNET request, const std::wstring& url) const {
  if (automatic_) {
    return Status::success();
  }
  if (autoDetect_ || !autoConfigUrl_.empty()) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!autoConfigUrl_.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = autoConfigUrl_.c_str();
    }
    if (autoDetect_) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    if (WinHttpGetProxyForUrl(session_.get(), url.c_str(), &options, &found)) {
      const GlobalText name(found.lpszProxy);
      const GlobalText bypass(found.lpszProxyBypass);
      return setProxy(request, found);
    }
    // No script found or it failed: as the system's browsers do, the named proxy (if any) or a
    // direct connection.
  }
  if (!proxy_.empty()) {
    WINHTTP_PROXY_INFO named{};
    named.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    named.lpszProxy = const_cast<wchar_t*>(proxy_.c_str());
    named.lpszProxyBypass = bypass_.empty() ? nullptr : const_cast<wchar_t*>(bypass_.c_str());
    return setProxy(request, named);
  }
  return Status::success();
}

}  // namespace corvelle::http::winhttp
