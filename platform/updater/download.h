// The update download: the package a pending update names, fetched whole into memory and returned
// only once the release signature has accepted it. Nothing touches the disk here; the installer
// writes the verified bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/http_client.h"
#include "platform/updater/check/update_check.h"

namespace corvelle::updater {

struct DownloadSettings {
  std::string pubkey;  // the release signing key as the configuration carries it
  bool requireSignedVersion = false;
  http::ClientSettings client;  // as the check's, from updateClientSettings()
  http::Headers headers;        // extra request headers; the program sends none
};

// The package is held whole in memory (the signature covers every byte, and the installer writes
// it in one piece), so its size is capped: an endpoint or a server on the way cannot make the
// program take all the memory the system has. A release installer is a few tens of megabytes.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} * 1024 * 1024;

// Stands where the standard gives a status code no reason phrase: the server's own phrase is never
// repeated (it is the server's free text, and HTTP/2 has none).
inline constexpr std::string_view kUnknownStatusPhrase = "<unknown status code>";

// The settings a download takes from the updater's settings and the running program's facts,
// built the same way as the check's.
DownloadSettings downloadSettings(const UpdaterSettings& settings, const CheckFacts& facts);

// The package's bytes after verifyUpdateSignature() accepted them for the update's version, or an
// error: "Download request failed with status: 404 Not Found" for a status outside 200-299 (whose
// body is not read), the client's own error for a failed transfer, or the verifier's refusal.
Result<std::string> downloadUpdate(const PendingUpdate& update, const DownloadSettings& settings,
                                   const http::ClientFactory& makeClient);

}  // namespace corvelle::updater
