// The update path's HTTP client on Windows, on the system's WinHTTP.
#pragma once

#include <memory>

#include "platform/base/result.h"
#include "platform/http/http_client.h"

namespace corvelle::http {

// The same contract as the Linux client: the settings' User-Agent, certificate and host-name
// checks unless the settings turn them off, the system's proxy, https addresses only (the first
// and every redirect's) unless the settings allow plain http, the body read into memory up to its
// cap, and the stall rule with no overall time limit.
Result<std::unique_ptr<HttpClient>> makeWinHttpClient(const ClientSettings& settings);

namespace winhttp {
class SystemProxy;
}
// The same client on a session opened with the proxy chosen another way (the older systems' way,
// from the user's settings); the session's User-Agent is the one it was opened with.
Result<std::unique_ptr<HttpClient>> makeWinHttpClient(const ClientSettings& settings,
                                                      winhttp::SystemProxy proxy);

}  // namespace corvelle::http
