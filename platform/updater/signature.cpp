#include "platform/updater/signature.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/base64.h"
#include "platform/base/form_urlencoded.h"
#include "platform/base/minisign.h"
#include "platform/base/semver.h"
#include "platform/base/utf8.h"

namespace corvelle::updater {
namespace {

constexpr std::string_view kVersionField = "version:";

// Base64 of UTF-8 text, as the manifest and the built-in key carry minisign files.
Result<std::string> decodeBase64Text(std::string_view base64, std::string_view what) {
  auto bytes = decodeBase64(base64);
  if (!bytes) {
    return makeError(std::string(what) + " is not valid base64: " + bytes.error().message);
  }
  std::string text(bytes->begin(), bytes->end());
  if (!utf8::isValid(text)) {
    return makeError(std::string(what) + " does not decode to UTF-8 text");
  }
  return text;
}

// Gives what follows "version:" in the first tab-separated field that begins with it; later ones
// are ignored. From the fields "timestamp:1", "version:1.2.0" and "file:a" it skips the first and
// returns "1.2.0". A bare "version:" gives empty text, which is not the same as nullopt. The
// result is a view into the argument, so the comment's text must outlive it.
std::optional<std::string_view> signedVersion(std::string_view trustedComment) {
  while (true) {
    const std::size_t tab = trustedComment.find('\t');
    // In the last field no tab is found, and a length of npos makes substr take all that remains.
    const std::string_view field = trustedComment.substr(0, tab);
    if (field.starts_with(kVersionField)) {
      return field.substr(kVersionField.size());
    }
    // This test must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be
    // removed and the loop would never end.
    if (tab == std::string_view::npos) {
      return std::nullopt;
    }
    trustedComment.remove_prefix(tab + 1);
  }
}

// Releases may write their versions with a leading "v"; when either side is not a version at all,
// only the exact text matches.
bool versionsMatch(std::string_view signedText, std::string_view announcedText) {
  // The prefix is stripped for parsing only, so "v1.2.0" equals "1.2.0", while the fallback below
  // compares the texts as they were given: "nightly" matches "nightly" but not "vnightly".
  const auto signedParsed = parseVersion(stripLeadingVs(signedText));
  const auto announcedParsed = parseVersion(stripLeadingVs(announcedText));
  if (signedParsed && announcedParsed) {
    return *signedParsed == *announcedParsed;
  }
  return signedText == announcedText;
}

Status checkSignedVersion(std::string_view trustedComment, std::string_view announcedVersion,
                          bool requireSignedVersion) {
  // requireSignedVersion decides only the case of an absent field. A field that is present must
  // match whatever the flag says, and an empty one counts as present.
  const auto signedText = signedVersion(trustedComment);
  if (!signedText) {
    if (!requireSignedVersion) {
      return Status::success();
    }
    return makeError(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.");
  }
  if (!versionsMatch(*signedText, announcedVersion)) {
    return makeError("The update was signed for version " + std::string(*signedText) +
                     " but the update endpoint announced version " + std::string(announcedVersion) +
                     ". The endpoint response may have been tampered with to force installing a "
                     "different release.");
  }
  return Status::success();
}

}  // namespace

// The key is decoded before the signature, so when both are unusable the caller gets the key's
// error. Every member is set anew, which lets one object be started again for another package.
Status UpdateSignatureCheck::start(std::string_view signatureText, std::string_view keyText,
                                   std::string_view announcedVersion, bool requireSignedVersion) {
  trustedComment_.clear();
  announcedVersion_ = std::string(announcedVersion);
  requireSignedVersion_ = requireSignedVersion;
  // A failed start must leave nothing that a later finish could accept.
  verifier_ = MinisignVerifier();
  auto keyFile = decodeBase64Text(keyText, "the update signing key");
  if (!keyFile) {
    return keyFile.error();
  }
  auto key = decodeMinisignPublicKey(*keyFile);
  if (!key) {
    return makeError("the update signing key is not a minisign public key: " + key.error().message);
  }
  auto signatureFile = decodeBase64Text(signatureText, "the update signature");
  if (!signatureFile) {
    return signatureFile.error();
  }
  auto signature = decodeMinisignSignature(*signatureFile);
  if (!signature) {
    return makeError("the update signature is not a minisign signature: " +
                     signature.error().message);
  }
  if (Status started = verifier_.start(*key, *signature); !started) {
    return started;
  }
  // Moved only after the verifier has started, since the verifier is given the whole signature,
  // and minisign's global signature covers this comment too.
  trustedComment_ = std::move(signature->trustedComment);
  return Status::success();
}

void UpdateSignatureCheck::update(std::span<const std::uint8_t> chunk) {
  verifier_.update(chunk);
}

Status UpdateSignatureCheck::finish() {
  if (Status verified = verifier_.finish(); !verified) {
    return verified;
  }
  return checkSignedVersion(trustedComment_, announcedVersion_, requireSignedVersion_);
}

Status verifyUpdateSignature(std::span<const std::uint8_t> package, std::string_view signatureText,
                             std::string_view keyText, std::string_view announcedVersion,
                             bool requireSignedVersion) {
  UpdateSignatureCheck check;
  if (Status started = check.start(signatureText, keyText, announcedVersion, requireSignedVersion);
      !started) {
    return started;
  }
  // The whole package is one piece here; an empty package still goes through finish and has to
  // match its signature.
  check.update(package);
  return check.finish();
}

Status verifyUpdateSignature(const PackageReader& read, std::string_view signatureText,
                             std::string_view keyText, std::string_view announcedVersion,
                             bool requireSignedVersion) {
  // Large enough that the cost per read vanishes, small enough that what the read copies in is
  // still in the processor's cache when the hash reads it (a megabyte made the check a quarter
  // slower); reusing it keeps page faults to the first pass.
  constexpr std::size_t kBufferSize = std::size_t{1} << 16;
  UpdateSignatureCheck check;
  if (Status started = check.start(signatureText, keyText, announcedVersion, requireSignedVersion);
      !started) {
    return started;
  }
  std::vector<std::uint8_t> buffer(kBufferSize);
  while (true) {
    auto got = read(buffer);
    if (!got) {
      return got.error();
    }
    if (*got == 0) {
      return check.finish();
    }
    if (*got > buffer.size()) {
      return makeError("the package reader reported more bytes than its buffer holds");
    }
    check.update(std::span<const std::uint8_t>(buffer).first(*got));
  }
}

}  // namespace corvelle::updater
