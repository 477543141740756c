// The HTTP client of the update path. A backend per system fills it (libsoup on Linux, WinHTTP on
// Windows); the update check and download only see this interface, and tests a fake.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/url.h"

namespace corvelle::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientSettings {
  std::string userAgent;
  // Both checks are on unless the updater's settings turn them off.
  bool acceptInvalidCerts = false;
  bool acceptInvalidHostnames = false;
  // Only https addresses are fetched, the first one and every redirect's, unless the updater's
  // settings allow an insecure transport: a manifest read over plain http could announce anything,
  // and a redirect must not give up what the address promised.
  bool allowInsecureTransport = false;
  // The most body bytes kept; a longer body fails to read.
  std::size_t maxBodyBytes = 0;
  // No overall time limit: a large download on a slow line may take long. A transfer that moves
  // fewer than `lowSpeedBytes` bytes a second for `lowSpeedSeconds` seconds in a row has stalled
  // and fails, so that a silent server cannot hold an update run for ever.
  long lowSpeedBytes = 1;
  long lowSpeedSeconds = 60;
  // Extra CA certificates (PEM) trusted besides the system's roots; a test build's only.
  std::string extraCaPem;
};

struct Response {
  int status = 0;
  // Empty unless the body was asked for; a body that could not be read whole is an error.
  Result<std::string> body = std::string();
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a GET. An error means no response arrived (no connection, a TLS failure, a transfer
  // cut before the status line). `wantsBody` hears the status and says whether to read the body.
  virtual Result<Response> get(const Url& url, const Headers& headers,
                               const std::function<bool(int status)>& wantsBody) = 0;
};

// Makes a client with the given settings; may fail (the system's client cannot be set up).
using ClientFactory =
    std::function<Result<std::unique_ptr<HttpClient>>(const ClientSettings& settings)>;

}  // namespace corvelle::http
