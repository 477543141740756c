// The HTTP client on libsoup (Linux), the library the web engine has already loaded for its own
// network process and the window's process: the updater adds no HTTP or TLS stack of its own.
// Certificate and host-name checks on unless the settings turn them off, with a test build's CA
// trusted besides the system's roots; the proxies the environment names (http_proxy,
// https_proxy, all_proxy, no_proxy, read as the system's command-line tools read them); https
// only (the first address and every redirect) unless the settings allow plain http; redirects
// followed within the same rules; the body streamed into memory up to the settings' cap, and a
// stalled transfer ended.
#pragma once

#include <memory>

#include "platform/http/http_client.h"

namespace corvelle::http {

// Fails when the settings' extra CA text holds no usable certificate. Each request runs on the
// calling thread, on a main context of its own: any thread may call, one request at a time per
// client.
Result<std::unique_ptr<HttpClient>> makeSoupHttpClient(const ClientSettings& settings);

}  // namespace corvelle::http
