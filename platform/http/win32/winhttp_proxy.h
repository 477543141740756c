// The system's proxy for the update path's requests. Windows 8.1 and later resolve it inside
// WinHTTP (the automatic-proxy session: the user's settings, auto-detection and PAC scripts).
// Older systems get the same result by hand from the user's Internet settings.
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/http/win32/winhttp_handles.h"

namespace corvelle::http::winhttp {

// The user's Internet settings as the system's browsers read them.
struct UserProxySettings {
  bool autoDetect = false;
  std::wstring autoConfigUrl;  // a PAC script's address
  std::wstring proxy;          // "host:port", or per scheme "http=host:port;https=..."
  std::wstring bypass;         // hosts that go direct, separated by ";" or spaces
};

class SystemProxy {
 public:
  // Opens a WinHTTP session that sends `agent` as its User-Agent and uses the system's proxy.
  static Result<SystemProxy> open(const std::wstring& agent);
  // The way of systems without the automatic session: `settings` decide every request's proxy.
  static Result<SystemProxy> openWith(const std::wstring& agent, UserProxySettings settings);

  HINTERNET session() const { return session_.get(); }
  // Sets the proxy for one request to `url`; nothing to do when WinHTTP resolves it itself.
  Status applyTo(HINTERNET request, const std::wstring& url) const;

 private:
  InternetHandle session_;
  bool automatic_ = false;
  UserProxySettings user_;
};

}  // namespace corvelle::http::winhttp
