#include "platform/http/win32/winhttp_proxy.h"

#include "platform/process/win32/wide_text.h"

namespace corvelle::http::winhttp {
namespace {

std::wstring take(wchar_t* text) {
  GlobalText owned(text);
  return owned ? std::wstring(owned.get()) : std::wstring();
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
  // Before Windows 8.1 the automatic type is refused (ERROR_INVALID_PARAMETER). Without the
  // user's settings the session's own default (WinHTTP's machine setting, usually a direct
  // connection) stays.
  UserProxySettings user;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
    user.autoDetect = settings.fAutoDetect != FALSE;
    user.autoConfigUrl = take(settings.lpszAutoConfigUrl);
    user.proxy = take(settings.lpszProxy);
    user.bypass = take(settings.lpszProxyBypass);
  }
  return openWith(agent, std::move(user));
}

Result<SystemProxy> SystemProxy::openWith(const std::wstring& agent, UserProxySettings settings) {
  SystemProxy proxy;
  // A named proxy belongs to the session, where WinHTTP applies the bypass list itself; a proxy
  // script can name another proxy for each address, so that one is asked per request.
  if (!settings.proxy.empty()) {
    proxy.session_.reset(WinHttpOpen(
        agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, settings.proxy.c_str(),
        settings.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : settings.bypass.c_str(), 0));
  } else {
    proxy.session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!proxy.session_) {
    return makeError("the system's HTTP client could not start: " +
                     win32::systemErrorText(GetLastError()));
  }
  proxy.user_ = std::move(settings);
  return proxy;
}

Status SystemProxy::applyTo(HINTERNET request, const std::wstring& url) const {
  if (automatic_ || (!user_.autoDetect && user_.autoConfigUrl.empty())) {
    return Status::success();
  }
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (!user_.autoConfigUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = user_.autoConfigUrl.c_str();
  }
  if (user_.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO found{};
  if (!WinHttpGetProxyForUrl(session_.get(), url.c_str(), &options, &found)) {
    // No script found, or it failed: as the system's browsers do, the named proxy (the
    // session's, if any) or a direct connection.
    return Status::success();
  }
  const GlobalText name(found.lpszProxy);
  const GlobalText bypass(found.lpszProxyBypass);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &found, sizeof(found))) {
    return makeError("the proxy the system's proxy script chose could not be set: " +
                     win32::systemErrorText(GetLastError()));
  }
  return Status::success();
}

}  // namespace corvelle::http::winhttp
