// The HTTP client on libcurl (Linux): certificate and host-name checks on unless the settings turn
// them off, the proxies the environment names (http_proxy, https_proxy, no_proxy, as the system's
// tools read them), https only (the first address and every redirect) unless the settings allow
// plain http, redirects followed within the same rules, and the body streamed into memory up to the
// settings' cap.
#pragma once

#include <memory>

#include "platform/http/http_client.h"

namespace corvelle::http {

Result<std::unique_ptr<HttpClient>> makeCurlHttpClient(const ClientSettings& settings);

}  // namespace corvelle::http
