#include "platform/base/minisign.h"

#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <type_traits>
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

// Verification only handles public data, so libgcrypt's secure memory is not needed. When the
// process initialised libgcrypt already (the web engine may), its set-up is left as it is.
bool gcryptReady() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      return false;
    }
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  return ready;
}

struct SexpDeleter {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

Result<Sexp> buildSexp(const char* format, auto... args) {
  gcry_sexp_t sexp = nullptr;
  const gcry_error_t error = gcry_sexp_build(&sexp, nullptr, format, args...);
  if (error != 0) {
    return makeError(std::string("libgcrypt could not build an expression: ") +
                     gcry_strerror(error));
  }
  return Sexp(sexp);
}

// Ed25519 (RFC 8032, pure) over `message`: libgcrypt's EdDSA with SHA-512 as the scheme hash.
Result<bool> ed25519Verify(std::span<const std::uint8_t, 32> publicKey,
                           std::span<const std::uint8_t, 64> signature,
                           std::span<const std::uint8_t> message) {
  if (!gcryptReady()) {
    return makeError("libgcrypt is older than the version the program was built with");
  }
  if (message.size() > static_cast<std::size_t>(INT_MAX)) {
    return makeError("message of " + std::to_string(message.size()) +
                     " bytes is too large to verify");
  }
  static const std::uint8_t kNothing = 0;
  const void* messageData = message.empty() ? &kNothing : message.data();
  auto key =
      buildSexp("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32, publicKey.data());
  auto sig =
      buildSexp("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
  auto data = buildSexp("(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), messageData);
  for (const auto* part : {&key, &sig, &data}) {
    if (!*part) {
      return part->error();
    }
  }
  return gcry_pk_verify(sig->get(), data->get(), key->get()) == 0;
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> message) {
  static const std::uint8_t kNothing = 0;
  std::array<std::uint8_t, 64> digest{};
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(),
                      message.empty() ? &kNothing : message.data(), message.size());
  return digest;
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

Status verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::span<const std::uint8_t> message) {
  if (signature.keyId != key.keyId) {
    return makeError("the signature was created with a different key: its key id is " +
                     minisignKeyIdText(signature.keyId) + ", the trusted key's is " +
                     minisignKeyIdText(key.keyId));
  }
  std::array<std::uint8_t, 64> digest{};
  std::span<const std::uint8_t> covered = message;
  if (signature.algorithm == MinisignAlgorithm::kPrehashed) {
    digest = blake2b512(message);
    covered = digest;
  }
  auto valid = ed25519Verify(key.key, signature.signature, covered);
  if (!valid) {
    return valid.error();
  }
  if (!*valid) {
    return makeError("signature verification failed: the file does not match its signature");
  }

  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  auto globalValid = ed25519Verify(key.key, signature.globalSignature, global);
  if (!globalValid) {
    return globalValid.error();
  }
  if (!*globalValid) {
    return makeError(
        "global signature verification failed: the trusted comment does not match its "
        "signature");
  }
  return Status::success();
}

}  // namespace corvelle
