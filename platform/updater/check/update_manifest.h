// The update endpoint's answer, read strictly: one JSON object, no key twice, a Semantic Versioning
// release version (leading "v"s allowed), an RFC 3339 publication time, absolute download URLs.
// Keys the program does not know are ignored.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/rfc3339.h"
#include "platform/base/semver.h"
#include "platform/base/url.h"

namespace corvelle::updater {

struct PlatformEntry {
  Url url;
  std::string signature;
};

struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pubDate;
  // When present, the top-level url and signature are not used.
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  std::optional<Url> url;
  std::optional<std::string> signature;
};

Result<UpdateManifest> readUpdateManifest(std::string_view body);

struct Download {
  Url url;
  std::string signature;
};

// The package for the first of `keys` that the manifest's platforms hold, or the top-level one of a
// manifest without platforms. An error lists the keys tried.
Result<Download> findDownload(const UpdateManifest& manifest, std::span<const std::string> keys);

}  // namespace corvelle::updater
