// The check that a downloaded release was signed with the release key, for the version that the
// update endpoint announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/minisign.h"
#include "platform/base/result.h"

namespace corvelle::updater {

// `signatureText` is the manifest's base64 of the minisign signature file and `keyText` the base64
// of the minisign public-key file (the program's built-in key). A "version:" field among the
// tab-separated fields of the trusted comment must name `announcedVersion`; without one the
// release is accepted unless `requireSignedVersion` is set.
//
// The package is given in pieces of any size: start, update for each piece, finish. start refuses
// a key or signature that cannot be used before any of the package is read; finish gives the
// first failure of the signature over the package, the global signature and the version binding.
// The errors and their order are the same whatever the pieces.
class UpdateSignatureCheck {
 public:
  Status start(std::string_view signatureText, std::string_view keyText,
               std::string_view announcedVersion, bool requireSignedVersion);
  void update(std::span<const std::uint8_t> chunk);
  Status finish();

 private:
  MinisignVerifier verifier_;
  std::string trustedComment_;
  std::string announcedVersion_;
  bool requireSignedVersion_ = false;
};

Status verifyUpdateSignature(std::span<const std::uint8_t> package, std::string_view signatureText,
                             std::string_view keyText, std::string_view announcedVersion,
                             bool requireSignedVersion);

// Fills the buffer from the start with the next bytes of the package and tells how many; 0 at the
// end of the package.
using PackageReader = std::function<Result<std::size_t>(std::span<std::uint8_t> buffer)>;

// The package read piece by piece through one reused buffer, so that a package of any size is
// neither mapped nor held whole. A read error ends the check with that error.
Status verifyUpdateSignature(const PackageReader& read, std::string_view signatureText,
                             std::string_view keyText, std::string_view announcedVersion,
                             bool requireSignedVersion);

}  // namespace corvelle::updater
