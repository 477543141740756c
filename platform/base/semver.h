// Semantic Versioning 2.0.0: the program's own version text and the versions that the update
// endpoint announces.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace corvelle {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> preRelease;  // the dot-separated identifiers after "-"
  std::vector<std::string> build;       // the dot-separated identifiers after "+"

  // Exact identity, identifier text included ("+01" and "+1" differ).
  bool operator==(const Version&) const = default;
};

// Strict by the grammar of Semantic Versioning 2.0.0: no leading "v", no leading zeros in the
// numbers or in numeric pre-release identifiers, no empty identifiers, only [0-9A-Za-z-] in
// identifiers, and numbers that fit in 64 bits.
Result<Version> parseVersion(std::string_view text);

// The text form: "1.2.3-rc.1+build.5".
std::string toString(const Version& version);

// Semantic Versioning precedence; build metadata is ignored, so 1.0.0+a and 1.0.0+b are
// equivalent (a weak ordering, not an identity).
std::weak_ordering comparePrecedence(const Version& a, const Version& b);

// The ordering the updater decides by: precedence first, then build metadata, where a version
// without build metadata ranks below one with it and the identifiers are compared like pre-release
// identifiers. Thus 0.1.2+1 is newer than 0.1.2. Build identifiers may carry leading zeros, and
// "+01" and "+1" compare equivalent, hence a weak ordering.
std::weak_ordering compareForUpdate(const Version& a, const Version& b);

// Whether an announced release counts as an update of the running version. Normally only a newer
// release does; with downgrades allowed, every release that is not exactly the running version.
bool isUpdate(const Version& release, const Version& running, bool allowDowngrades);

// The text without any leading "v" characters ("vv1.2.3" gives "1.2.3"), as release manifests may
// write their versions.
std::string_view stripLeadingVs(std::string_view text);

}  // namespace corvelle
