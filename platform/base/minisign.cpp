#include "platform/base/minisign.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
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

template <typename T, void (*Release)(T)>
struct Releaser {
  void operator()(T handle) const { Release(handle); }
};
template <typename T, void (*Release)(T)>
using Handle = std::unique_ptr<std::remove_pointer_t<T>, Releaser<T, Release>>;

void releaseMpi(gcry_mpi_t mpi) {
  gcry_mpi_release(mpi);
}
void releasePoint(gcry_mpi_point_t point) {
  gcry_mpi_point_release(point);
}
void releaseContext(gcry_ctx_t context) {
  gcry_ctx_release(context);
}
void closeHash(gcry_md_hd_t hash) {
  gcry_md_close(hash);
}

using Mpi = Handle<gcry_mpi_t, releaseMpi>;
using Point = Handle<gcry_mpi_point_t, releasePoint>;
using Context = Handle<gcry_ctx_t, releaseContext>;
using Hash = Handle<gcry_md_hd_t, closeHash>;

using PointBytes = std::array<std::uint8_t, 32>;

Error gcryptError(std::string_view what, gcry_error_t error) {
  return makeError("libgcrypt could not " + std::string(what) + ": " + gcry_strerror(error));
}

Result<Hash> openHash(int algorithm) {
  if (!gcryptReady()) {
    return makeError("libgcrypt is older than the version the program was built with");
  }
  gcry_md_hd_t hash = nullptr;
  if (const gcry_error_t error = gcry_md_open(&hash, algorithm, 0); error != 0) {
    return gcryptError("open a hash", error);
  }
  return Hash(hash);
}

void hashWrite(const Hash& hash, std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) {
    gcry_md_write(hash.get(), bytes.data(), bytes.size());
  }
}

// Ed25519 numbers and points are written little-endian; libgcrypt reads big-endian.
Mpi mpiFromLittleEndian(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> bigEndian(bytes.rbegin(), bytes.rend());
  gcry_mpi_t mpi = nullptr;
  if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), nullptr) != 0) {
    return nullptr;
  }
  return Mpi(mpi);
}

// The curve and its constants, shared by every check of one key.
struct Curve {
  Context context;
  Mpi prime;  // p, of the field the coordinates live in
  Mpi a;      // the curve is a x^2 + y^2 = 1 + d x^2 y^2
  Mpi d;
  Mpi order;  // L, the order of the base point
  Point base;
};

Result<std::shared_ptr<const Curve>> openCurve() {
  if (!gcryptReady()) {
    return makeError("libgcrypt is older than the version the program was built with");
  }
  gcry_ctx_t context = nullptr;
  if (const gcry_error_t error = gcry_mpi_ec_new(&context, nullptr, "Ed25519"); error != 0) {
    return gcryptError("set up the Ed25519 curve", error);
  }
  auto curve = std::make_shared<Curve>();
  curve->context.reset(context);
  curve->prime.reset(gcry_mpi_ec_get_mpi("p", context, 1));
  curve->a.reset(gcry_mpi_ec_get_mpi("a", context, 1));
  // libgcrypt keeps the Edwards d as "b"; its "d" is a secret key.
  curve->d.reset(gcry_mpi_ec_get_mpi("b", context, 1));
  curve->order.reset(gcry_mpi_ec_get_mpi("n", context, 1));
  curve->base.reset(gcry_mpi_ec_get_point("g", context, 1));
  if (!curve->prime || !curve->a || !curve->d || !curve->order || !curve->base) {
    return makeError("libgcrypt's Ed25519 curve lacks one of its parameters");
  }
  return std::shared_ptr<const Curve>(std::move(curve));
}

// RFC 8032 encoding: y little-endian, the low bit of x in the top bit. The coordinates are reduced
// here because libgcrypt hands back a point's coordinates as they are when Z is 1, so this is the
// one canonical encoding of the point.
std::optional<PointBytes> encodePoint(const Curve& curve, gcry_mpi_point_t point) {
  Mpi x(gcry_mpi_new(0));
  Mpi y(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), point, curve.context.get()) != 0) {
    return std::nullopt;
  }
  gcry_mpi_mod(x.get(), x.get(), curve.prime.get());
  gcry_mpi_mod(y.get(), y.get(), curve.prime.get());
  std::array<std::uint8_t, 32> bigEndian{};
  std::size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), &written, y.get()) != 0) {
    return std::nullopt;
  }
  PointBytes encoded{};
  for (std::size_t i = 0; i < written; ++i) {
    encoded[i] = bigEndian[written - 1 - i];
  }
  if (gcry_mpi_test_bit(x.get(), 0)) {
    encoded[31] |= 0x80;
  }
  return encoded;
}

// Points of order 1, 2, 4 or 8. A key among them would accept a forged signature for any
// message, and a signature with such an R comes from no honest signer.
bool hasSmallOrder(const Curve& curve, gcry_mpi_point_t point) {
  static constexpr PointBytes kIdentity = {1};
  Mpi eight(gcry_mpi_set_ui(nullptr, 8));
  Point multiple(gcry_mpi_point_new(0));
  gcry_mpi_ec_mul(multiple.get(), eight.get(), point, curve.context.get());
  return encodePoint(curve, multiple.get()) == kIdentity;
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

// The curve equation, on libgcrypt's general modular arithmetic: its curve-specific routines
// abort the process on coordinates that are not stored at full width, as decoded ones may be.
bool isOnCurve(const Curve& curve, gcry_mpi_point_t point) {
  Mpi x(gcry_mpi_new(0));
  Mpi y(gcry_mpi_new(0));
  Mpi z(gcry_mpi_new(0));
  gcry_mpi_point_get(x.get(), y.get(), z.get(), point);
  if (gcry_mpi_cmp_ui(z.get(), 1) != 0) {
    return false;
  }
  gcry_mpi_t p = curve.prime.get();
  Mpi xx(gcry_mpi_new(0));
  Mpi yy(gcry_mpi_new(0));
  Mpi left(gcry_mpi_new(0));
  Mpi right(gcry_mpi_new(0));
  Mpi one(gcry_mpi_set_ui(nullptr, 1));
  gcry_mpi_mulm(xx.get(), x.get(), x.get(), p);
  gcry_mpi_mulm(yy.get(), y.get(), y.get(), p);
  gcry_mpi_mulm(left.get(), curve.a.get(), xx.get(), p);
  gcry_mpi_addm(left.get(), left.get(), yy.get(), p);
  gcry_mpi_mulm(right.get(), xx.get(), yy.get(), p);
  gcry_mpi_mulm(right.get(), right.get(), curve.d.get(), p);
  gcry_mpi_addm(right.get(), right.get(), one.get(), p);
  return gcry_mpi_cmp(left.get(), right.get()) == 0;
}

// libgcrypt's decoding accepts y >= p and "x = 0" with either sign, and takes a square root
// without checking that one exists (a y with no point still decodes, to a point off the curve).
// So the checks here come first, and only a point that passes them reaches the curve arithmetic.
Result<Point> decodePoint(const Curve& curve, const PointBytes& encoded) {
  if (!yIsReduced(encoded)) {
    return makeError("is not in canonical form");
  }
  Mpi value(gcry_mpi_set_opaque_copy(nullptr, encoded.data(), encoded.size() * 8));
  Point point(gcry_mpi_point_new(0));
  if (gcry_mpi_ec_decode_point(point.get(), value.get(), curve.context.get()) != 0 ||
      !isOnCurve(curve, point.get())) {
    return makeError("is not a point on the curve");
  }
  if (encodePoint(curve, point.get()) != encoded) {
    return makeError("is not in canonical form");
  }
  if (hasSmallOrder(curve, point.get())) {
    return makeError("is a point of small order");
  }
  return point;
}

// A decoded Ed25519 public key with the curve it lives on.
struct Ed25519PublicKey {
  std::shared_ptr<const Curve> curve;
  PointBytes bytes{};
  Point point;
};

Result<Ed25519PublicKey> decodeEd25519PublicKey(const PointBytes& bytes) {
  auto curve = openCurve();
  if (!curve) {
    return curve.error();
  }
  auto point = decodePoint(**curve, bytes);
  if (!point) {
    return makeError("the public key is not a valid Ed25519 key: it " + point.error().message);
  }
  return Ed25519PublicKey{*curve, bytes, std::move(*point)};
}

// Pure Ed25519 (RFC 8032) of a message given in pieces. R and A come before the message in
// SHA-512(R || A || M), so the message streams through the hash and never has to be held whole.
//
// The check is the cofactorless [S]B = R + [k]A, done as: encode([S]B - [k]A) equals R's bytes.
// It is the equation that libsodium (behind the minisign tool) and libgcrypt's own EdDSA check,
// so a release is judged here as the tool that signed it judges it; the cofactored form would
// also admit signatures that carry small-order noise, which no honest signer produces.
class Ed25519Stream {
 public:
  // The message-independent part: a malformed signature is refused before any message is read.
  static Result<Ed25519Stream> start(const Ed25519PublicKey& key,
                                     std::span<const std::uint8_t, 64> signature) {
    Ed25519Stream stream;
    std::copy_n(signature.begin(), 32, stream.r_.begin());
    stream.s_ = mpiFromLittleEndian(signature.subspan<32, 32>());
    if (!stream.s_) {
      return makeError("libgcrypt could not read the signature's scalar");
    }
    // Without this bound S + L would verify as well as S: one signature, many spellings.
    if (gcry_mpi_cmp(stream.s_.get(), key.curve->order.get()) >= 0) {
      return makeError("the signature is malformed: its scalar S is not below the group order");
    }
    if (auto r = decodePoint(*key.curve, stream.r_); !r) {
      return makeError("the signature is malformed: its point R " + r.error().message);
    }
    auto hash = openHash(GCRY_MD_SHA512);
    if (!hash) {
      return hash.error();
    }
    stream.hash_ = std::move(*hash);
    hashWrite(stream.hash_, stream.r_);
    hashWrite(stream.hash_, key.bytes);
    return stream;
  }

  void update(std::span<const std::uint8_t> chunk) { hashWrite(hash_, chunk); }

  bool finish(const Ed25519PublicKey& key) {
    const Curve& curve = *key.curve;
    const unsigned char* digest = gcry_md_read(hash_.get(), GCRY_MD_SHA512);
    if (digest == nullptr) {
      return false;
    }
    Mpi k = mpiFromLittleEndian(std::span<const std::uint8_t>(digest, 64));
    if (!k) {
      return false;
    }
    gcry_mpi_mod(k.get(), k.get(), curve.order.get());
    Point sB(gcry_mpi_point_new(0));
    Point kA(gcry_mpi_point_new(0));
    Point difference(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(sB.get(), s_.get(), curve.base.get(), curve.context.get());
    gcry_mpi_ec_mul(kA.get(), k.get(), key.point.get(), curve.context.get());
    gcry_mpi_ec_sub(difference.get(), sB.get(), kA.get(), curve.context.get());
    return encodePoint(curve, difference.get()) == r_;
  }

 private:
  PointBytes r_{};
  Mpi s_;
  Hash hash_;
};

// Errors are about the signature (malformed) or libgcrypt; false is a well-formed signature
// that does not cover the message.
Result<bool> ed25519Verify(const Ed25519PublicKey& key, std::span<const std::uint8_t, 64> signature,
                           std::span<const std::uint8_t> message) {
  auto stream = Ed25519Stream::start(key, signature);
  if (!stream) {
    return stream.error();
  }
  stream->update(message);
  return stream->finish(key);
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
  Ed25519PublicKey key;
  // One of the two, by algorithm: the prehashed digest, or the signature over the message itself.
  Hash blake2b;
  std::optional<Ed25519Stream> legacy;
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
  auto state = std::make_unique<State>(State{signature, std::move(*publicKey), nullptr, {}});
  if (signature.algorithm == MinisignAlgorithm::kPrehashed) {
    // The digest is checked against the signature only at the end, but a malformed signature
    // is refused now, before a large package is read for nothing.
    if (auto probe = Ed25519Stream::start(state->key, state->signature.signature); !probe) {
      return makeError("signature verification failed: " + probe.error().message);
    }
    auto hash = openHash(GCRY_MD_BLAKE2B_512);
    if (!hash) {
      return hash.error();
    }
    state->blake2b = std::move(*hash);
  } else {
    auto stream = Ed25519Stream::start(state->key, state->signature.signature);
    if (!stream) {
      return makeError("signature verification failed: " + stream.error().message);
    }
    state->legacy = std::move(*stream);
  }
  state_ = std::move(state);
  return Status::success();
}

void MinisignVerifier::update(std::span<const std::uint8_t> chunk) {
  if (!state_) {
    return;
  }
  if (state_->legacy) {
    state_->legacy->update(chunk);
  } else {
    hashWrite(state_->blake2b, chunk);
  }
}

Status MinisignVerifier::finish() {
  if (!state_) {
    return makeError("signature verification was not started, or its start failed");
  }
  // One verification per start: a second finish must not reuse a consumed hash.
  const std::unique_ptr<State> state = std::move(state_);
  bool valid = false;
  if (state->legacy) {
    valid = state->legacy->finish(state->key);
  } else {
    const unsigned char* digest = gcry_md_read(state->blake2b.get(), GCRY_MD_BLAKE2B_512);
    if (digest == nullptr) {
      return makeError("libgcrypt could not compute the BLAKE2b-512 digest");
    }
    auto verified = ed25519Verify(state->key, state->signature.signature,
                                  std::span<const std::uint8_t>(digest, 64));
    if (!verified) {
      return makeError("signature verification failed: " + verified.error().message);
    }
    valid = *verified;
  }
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
