// The check that a downloaded release was signed with the release key, for the version that the
// update endpoint announced.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::updater {

// `signatureText` is the manifest's base64 of the minisign signature file and `keyText` the base64
// of the minisign public-key file (the program's built-in key). A "version:" field among the
// tab-separated fields of the trusted comment must name `announcedVersion`; without one the
// release is accepted unless `requireSignedVersion` is set.
Status verifyUpdateSignature(std::span<const std::uint8_t> package, std::string_view signatureText,
                             std::string_view keyText, std::string_view announcedVersion,
                             bool requireSignedVersion);

}  // namespace corvelle::updater
