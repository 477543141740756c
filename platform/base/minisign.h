// minisign public keys and signature files, and Ed25519 verification of a message against them.
//
// A public key is the two-line key file ("untrusted comment: ..." then the key line) or the key
// line alone; the key line is base64 of the tag "Ed", the 8-byte key id and the 32-byte Ed25519
// key. A signature file has four lines: the untrusted comment, base64 of the tag ("ED" prehashed,
// "Ed" legacy), key id and 64-byte signature, the trusted comment, and base64 of the 64-byte global
// signature over the signature and the trusted comment. Lines end in "\n" or "\r\n"; the last
// line break is optional.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

enum class MinisignAlgorithm {
  kPrehashed,  // "ED": the signature covers the BLAKE2b-512 digest of the message
  kLegacy,     // "Ed": the signature covers the message itself
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::kPrehashed;
  MinisignKeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> globalSignature{};
};

Result<MinisignPublicKey> decodeMinisignPublicKey(std::string_view text);
Result<MinisignSignature> decodeMinisignSignature(std::string_view text);

// The check of one message given in pieces of any size, in order: start, update for each piece,
// finish. start refuses a different key id, an invalid key and a malformed signature before any
// of the message is read; finish checks that the signature covers the message and then that the
// global signature covers the signature and its trusted comment. A prehashed signature's message
// streams through its digest and is never held whole; a legacy one's is kept until finish, since
// its signature covers the message itself. After a failed start, or after finish, update is
// ignored and finish fails until the next start.
class MinisignVerifier {
 public:
  MinisignVerifier();
  ~MinisignVerifier();
  MinisignVerifier(MinisignVerifier&&) noexcept;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept;

  Status start(const MinisignPublicKey& key, const MinisignSignature& signature);
  void update(std::span<const std::uint8_t> chunk);
  Status finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole message at once, with the same checks and errors as MinisignVerifier.
Status verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::span<const std::uint8_t> message);

// The key id as minisign prints it: 16 upper-case hex digits of the bytes read little-endian.
std::string minisignKeyIdText(const MinisignKeyId& keyId);

}  // namespace corvelle
