#include "platform/base/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/base64.h"

namespace corvelle {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kTagSize = 2;
constexpr std::size_t kKeyLineBytes = kTagSize + 8 + 32;
constexpr std::size_t kSignatureLineBytes = kTagSize + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

// One line break at the very end belongs to the last line; "\r\n" counts as one break.
std::vector<std::string_view> splitLines(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      return lines;
    }
    text.remove_prefix(end + 1);
  }
}

// A tag may hold any bytes; printable ones are shown as written, others in hex.
std::string tagText(const std::vector<std::uint8_t>& bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < kTagSize; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\') {
      out.push_back(static_cast<char>(bytes[i]));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
      out += hex;
    }
  }
  return out + "\"";
}

bool hasTag(const std::vector<std::uint8_t>& bytes, std::string_view tag) {
  return bytes[0] == static_cast<std::uint8_t>(tag[0]) &&
         bytes[1] == static_cast<std::uint8_t>(tag[1]);
}

Result<std::vector<std::uint8_t>> decodeLine(std::string_view line, std::size_t expectedBytes,
                                             std::string_view what) {
  auto bytes = decodeBase64(line);
  if (!bytes) {
    return makeError(std::string(what) + " is not valid base64: " + bytes.error().message);
  }
  if (bytes->size() != expectedBytes) {
    return makeError(std::string(what) + " decodes to " + std::to_string(bytes->size()) +
                     " bytes; a minisign " + std::string(what) + " has " +
                     std::to_string(expectedBytes));
  }
  return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> copyBytes(const std::vector<std::uint8_t>& bytes, std::size_t from) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
  return out;
}

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Error sodiumMissing() {
  return makeError("libsodium could not be initialised");
}

using PointBytes = std::array<std::uint8_t, 32>;
using SignatureBytes = std::span<const std::uint8_t, 64>;

constexpr PointBytes kIdentity = {1};

// S < L: reducing S modulo the group order leaves it as it is only then.
bool scalarIsReduced(std::span<const std::uint8_t, 32> scalar) {
  std::array<std::uint8_t, 64> wide{};
  std::copy(scalar.begin(), scalar.end(), wide.begin());
  std::array<std::uint8_t, 32> reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
  return std::equal(reduced.begin(), reduced.end(), scalar.begin());
}

// y < p, read from the encoding with the sign bit left out. p is 2^255 - 19: 0xED, thirty 0xFF,
// 0x7F little-endian.
bool yIsReduced(const PointBytes& encoded) {
  if ((encoded[31] & 0x7F) != 0x7F) {
    return true;
  }
  for (std::size_t i = 30; i >= 1; --i) {
    if (encoded[i] != 0xFF) {
      return true;
    }
  }
  return encoded[0] < 0xED;
}

// What keeps an encoding from being a usable point, named for the error text; nullopt when it is
// one. Adding the identity decodes the point (failing off the curve) and writes it back in its one
// canonical encoding, which differs from the input for "x = 0" written with the sign bit. A point
// of order 1, 2, 4 or 8 (the identity once multiplied by 8) would, as a key, accept a forged
// signature for any message, and as R comes from no honest signer.
std::optional<std::string> pointFault(const PointBytes& encoded) {
  if (!yIsReduced(encoded)) {
    return "is not in canonical form";
  }
  PointBytes canonical{};
  if (crypto_core_ed25519_add(canonical.data(), encoded.data(), kIdentity.data()) != 0) {
    return "is not a point on the curve";
  }
  if (canonical != encoded) {
    return "is not in canonical form";
  }
  PointBytes multiple = encoded;
  for (int doubling = 0; doubling < 3; ++doubling) {
    if (crypto_core_ed25519_add(multiple.data(), multiple.data(), multiple.data()) != 0) {
      return "is not a point on the curve";
    }
  }
  if (multiple == kIdentity) {
    return "is a point of small order";
  }
  return std::nullopt;
}

// A usable Ed25519 public key: a canonical point of the prime-order group, as every key made
// from a secret is; a key with a small-order part would let more than one signature pass.
Result<PointBytes> decodeEd25519PublicKey(const PointBytes& bytes) {
  if (!sodiumReady()) {
    return sodiumMissing();
  }
  std::optional<std::string> fault = pointFault(bytes);
  if (!fault && crypto_core_ed25519_is_valid_point(bytes.data()) != 1) {
    fault = "is not in the group of prime order";
  }
  if (fault) {
    return makeError("the public key is not a valid Ed25519 key: it " + *fault);
  }
  return bytes;
}

// The message-independent checks of a signature, so that a malformed one is refused before any
// message is read, with the reason; libsodium then answers only whether it covers the message.
Status checkSignatureShape(SignatureBytes signature) {
  if (!scalarIsReduced(signature.subspan<32, 32>())) {
    // Without this bound S + L would verify as well as S: one signature, many spellings.
    return makeError("the signature is malformed: its scalar S is not below the group order");
  }
  PointBytes r{};
  std::copy_n(signature.begin(), 32, r.begin());
  if (auto fault = pointFault(r)) {
    return makeError("the signature is malformed: its point R " + *fault);
  }
  return Status::success();
}

// Errors are about the signature (malformed); false is a well-formed signature that does not
// cover the message.
Result<bool> ed25519Verify(const PointBytes& key, SignatureBytes signature,
                           std::span<const std::uint8_t> message) {
  if (Status shape = checkSignatureShape(signature); !shape) {
    return shape.error();
  }
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

}  // namespace

std::string minisignKeyIdText(const MinisignKeyId& keyId) {
  std::string out;
  for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", *byte);
    out += hex;
  }
  return out;
}

Result<MinisignPublicKey> decodeMinisignPublicKey(std::string_view text) {
  const auto lines = splitLines(text);
  if (lines.size() > 2) {
    return makeError(
        "a minisign public key is a key line, or a comment line and a key line; "
        "this text has " +
        std::to_string(lines.size()) + " lines");
  }
  if (lines.size() == 2 && !lines[0].starts_with(kUntrustedPrefix)) {
    return makeError("the public key's first line does not begin with \"untrusted comment:\"");
  }
  auto bytes = decodeLine(lines.back(), kKeyLineBytes, "public key line");
  if (!bytes) {
    return bytes.error();
  }
  if (!hasTag(*bytes, "Ed")) {
    return makeError("the public key has the algorithm tag " + tagText(*bytes) +
                     "; minisign public keys have \"Ed\" (Ed25519)");
  }
  MinisignPublicKey key;
  key.keyId = copyBytes<8>(*bytes, kTagSize);
  key.key = copyBytes<32>(*bytes, kTagSize + 8);
  return key;
}

Result<MinisignSignature> decodeMinisignSignature(std::string_view text) {
  const auto lines = splitLines(text);
  if (lines.size() != 4) {
    return makeError("a minisign signature file has 4 lines; this text has " +
                     std::to_string(lines.size()));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return makeError("the signature file's first line does not begin with \"untrusted comment:\"");
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return makeError("the signature file's third line does not begin with \"trusted comment: \"");
  }
  auto signatureLine = decodeLine(lines[1], kSignatureLineBytes, "signature line");
  if (!signatureLine) {
    return signatureLine.error();
  }
  auto globalLine = decodeLine(lines[3], kGlobalSignatureBytes, "global signature line");
  if (!globalLine) {
    return globalLine.error();
  }
  MinisignSignature signature;
  if (hasTag(*signatureLine, "ED")) {
    signature.algorithm = MinisignAlgorithm::kPrehashed;
  } else if (hasTag(*signatureLine, "Ed")) {
    signature.algorithm = MinisignAlgorithm::kLegacy;
  } else {
    return makeError("the signature has the algorithm tag " + tagText(*signatureLine) +
                     "; only \"ED\" (prehashed) and \"Ed\" (legacy) are supported");
  }
  signature.keyId = copyBytes<8>(*signatureLine, kTagSize);
  signature.signature = copyBytes<64>(*signatureLine, kTagSize + 8);
  signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
  signature.globalSignature = copyBytes<64>(*globalLine, 0);
  return signature;
}

struct MinisignVerifier::State {
  MinisignSignature signature;
  PointBytes key{};
  // One of the two, by algorithm: the prehashed digest, or the signature over the message itself.
  crypto_generichash_state blake2b{};
  // A legacy signature covers the message itself, which libsodium checks in one piece: it is
  // kept whole. Releases are signed prehashed, so only an old or hand-made signature costs this.
  bool legacy = false;
  std::vector<std::uint8_t> message;
};

MinisignVerifier::MinisignVerifier() = default;
MinisignVerifier::~MinisignVerifier() = default;
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;

Status MinisignVerifier::start(const MinisignPublicKey& key, const MinisignSignature& signature) {
  state_.reset();
  if (signature.keyId != key.keyId) {
    return makeError("the signature was created with a different key: its key id is " +
                     minisignKeyIdText(signature.keyId) + ", the trusted key's is " +
                     minisignKeyIdText(key.keyId));
  }
  auto publicKey = decodeEd25519PublicKey(key.key);
  if (!publicKey) {
    return publicKey.error();
  }
  auto state = std::make_unique<State>();
  state->signature = signature;
  state->key = *publicKey;
  // The signature is checked against the message only at the end, but a malformed one is
  // refused now, before a large package is read for nothing.
  if (Status shape = checkSignatureShape(state->signature.signature); !shape) {
    return makeError("signature verification failed: " + shape.error().message);
  }
  state->legacy = signature.algorithm == MinisignAlgorithm::kLegacy;
  if (!state->legacy &&
      crypto_generichash_init(&state->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX) != 0) {
    return makeError("libsodium could not start a BLAKE2b-512 digest");
  }
  state_ = std::move(state);
  return Status::success();
}

void MinisignVerifier::update(std::span<const std::uint8_t> chunk) {
  if (!state_) {
    return;
  }
  if (state_->legacy) {
    state_->message.insert(state_->message.end(), chunk.begin(), chunk.end());
  } else {
    crypto_generichash_update(&state_->blake2b, chunk.data(), chunk.size());
  }
}

Status MinisignVerifier::finish() {
  if (!state_) {
    return makeError("signature verification was not started, or its start failed");
  }
  // One verification per start: a second finish must not reuse a consumed hash.
  const std::unique_ptr<State> state = std::move(state_);
  Result<bool> verified = false;
  if (state->legacy) {
    verified = ed25519Verify(state->key, state->signature.signature, state->message);
  } else {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash_final(&state->blake2b, digest.data(), digest.size()) != 0) {
      return makeError("libsodium could not compute the BLAKE2b-512 digest");
    }
    verified = ed25519Verify(state->key, state->signature.signature, digest);
  }
  if (!verified) {
    return makeError("signature verification failed: " + verified.error().message);
  }
  const bool valid = *verified;
  if (!valid) {
    return makeError("signature verification failed: the file does not match its signature");
  }

  const MinisignSignature& signature = state->signature;
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  auto globalValid = ed25519Verify(state->key, signature.globalSignature, global);
  if (!globalValid) {
    return makeError("global signature verification failed: " + globalValid.error().message);
  }
  if (!*globalValid) {
    return makeError(
        "global signature verification failed: the trusted comment does not match its "
        "signature");
  }
  return Status::success();
}

Status verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::span<const std::uint8_t> message) {
  MinisignVerifier verifier;
  if (Status started = verifier.start(key, signature); !started) {
    return started;
  }
  verifier.update(message);
  return verifier.finish();
}

}  // namespace corvelle
