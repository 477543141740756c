// The update check: ask each endpoint in turn for the release manifest, decide whether the release
// is an update of the running version, and find this platform's download in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/semver.h"
#include "platform/http/http_client.h"
#include "platform/updater/check/update_manifest.h"
#include "platform/updater/check/update_request.h"
#include "platform/updater/check/updater_settings.h"

namespace corvelle::updater {

// What a check that found a newer release hands on to the download.
struct PendingUpdate {
  std::string version;         // the release's version text, leading "v"s gone
  std::string currentVersion;  // the running version text
  std::optional<DateTime> date;
  std::optional<std::string> notes;
  Url downloadUrl;
  std::string signature;
  std::string target;
  std::string rawManifest;  // the whole document as received
};

struct CheckFacts {
  Version running;
  std::string target;                      // "windows", "linux"
  std::string arch;                        // "x86_64"
  std::optional<std::string> packageKind;  // none: not recognised
  std::string userAgent;                   // updaterUserAgent() of the running version
  std::string extraCaPem;                  // a test build's CA, trusted besides the system's roots
};

// Names the updater and its version (the program's), e.g. "corvelle-updater/0.1.2".
std::string updaterUserAgent(std::string_view version);

// The client that every update request uses, the check's and the download's alike: the
// certificate and host-name checks stay on unless the settings' dangerous switches turn them off,
// and nothing caps the body yet (each request sets its own cap).
http::ClientSettings updateClientSettings(const UpdaterSettings& settings, const CheckFacts& facts);

// When every endpoint answered with a status outside 200-299.
inline constexpr std::string_view kNoValidReleaseError =
    "Could not fetch a valid release JSON from the remote";

// The largest manifest read; a real one is a few kilobytes.
inline constexpr std::size_t kMaxManifestBytes = 4 * 1024 * 1024;

// What a manifest means for this program: its download for this platform (an error when it has
// none, even for a release that is not newer), then no update (nullopt) or the update.
Result<std::optional<PendingUpdate>> decideUpdate(UpdateManifest manifest, std::string rawManifest,
                                                  const CheckFacts& facts, bool allowDowngrades);

// No update (nullopt), an update, or an error.
Result<std::optional<PendingUpdate>> checkForUpdate(const UpdaterSettings& settings,
                                                    const CheckFacts& facts,
                                                    const http::ClientFactory& makeClient);

}  // namespace corvelle::updater
