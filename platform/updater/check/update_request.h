// What the update check asks the endpoint: the request address with the program's version,
// system, processor and package kind put in, and the keys under which the answer's downloads are
// looked up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/url.h"

namespace corvelle::updater {

struct UrlVariables {
  std::string currentVersion;  // Semantic Versioning text
  std::string target;          // "windows", "linux"
  std::string arch;            // "x86_64"
  std::string bundleType;      // the package kind's name, or "unknown"
};

// The system and processor this program was built for, as the update endpoint names them:
// "windows" or "linux", "x86_64" or "aarch64".
std::string_view buildTarget();
std::string_view buildArch();

// The version as it goes into an address: control characters, DEL, every byte above 0x7F and "+"
// become "%" and two upper-case hex digits; everything else stays.
std::string percentEncodeVersion(std::string_view version);

// The endpoint's serialised text with each of the markers {{current_version}}, {{target}},
// {{arch}} and {{bundle_type}} (also in their percent-encoded form, which the URL parser makes of
// braces in a path) replaced by its value, then parsed again.
Result<Url> requestUrl(const Url& endpoint, const UrlVariables& variables);

// The download keys in the order they are tried: "{target}-{arch}-{kind}" when the package kind
// is known, then "{target}-{arch}".
std::vector<std::string> platformKeys(std::string_view target, std::string_view arch,
                                      const std::optional<std::string>& packageKind);

}  // namespace corvelle::updater
