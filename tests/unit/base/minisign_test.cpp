#include "platform/base/minisign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/base/base64.h"
#include "tests/unit/support/minisign_tool.h"

namespace corvelle {
namespace {

using test::bytesOf;
using test::joinLines;
using test::linesOf;
using test::testKeys;

class Minisign : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testKeys().trusted.ok()) << testKeys().trusted.error().message;
    ASSERT_TRUE(testKeys().other.ok()) << testKeys().other.error().message;
  }

  static const test::MinisignKeyPair& trusted() { return *testKeys().trusted; }
  static const test::MinisignKeyPair& other() { return *testKeys().other; }

  static MinisignPublicKey trustedKey() {
    auto key = decodeMinisignPublicKey(trusted().publicKeyFile());
    EXPECT_TRUE(key.ok()) << key.error().message;
    return key.valueOr(MinisignPublicKey{});
  }

  // Decodes and verifies; the first error on the way, if any.
  static Status check(std::string_view keyFile, std::string_view signatureFile,
                      std::string_view message) {
    auto key = decodeMinisignPublicKey(keyFile);
    if (!key) {
      return key.error();
    }
    auto signature = decodeMinisignSignature(signatureFile);
    if (!signature) {
      return signature.error();
    }
    return verifyMinisign(*key, *signature, bytesOf(message));
  }
};

TEST_F(Minisign, PublicKeyReadsFromTheFileOrItsKeyLine) {
  const std::string file = trusted().publicKeyFile();
  const auto lines = linesOf(file);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& text : {file, lines[1], lines[1] + "\n", lines[0] + "\r\n" + lines[1]}) {
    SCOPED_TRACE(text);
    auto key = decodeMinisignPublicKey(text);
    ASSERT_TRUE(key.ok()) << key.error().message;
    // The key id as the tool writes it at the end of the comment line: a hexadecimal number,
    // without the leading zeros that minisignKeyIdText keeps.
    const std::string written = lines[0].substr(lines[0].rfind(' ') + 1);
    EXPECT_EQ(std::stoull(written, nullptr, 16),
              std::stoull(minisignKeyIdText(key->keyId), nullptr, 16))
        << lines[0];
  }
}

TEST_F(Minisign, AcceptsWhatTheToolSigns) {
  struct Case {
    std::string message;
    std::string comment;
    bool legacy;
  };
  const std::vector<Case> cases = {
      {"release bytes", "timestamp:1\tfile:a.exe\thashed", false},
      {"release bytes", "timestamp:1\tfile:a.exe", true},
      {"", "empty package", false},
      {"", "empty package", true},
      {std::string(100000, '\xA5'), "large", false},
      {"x", "non-ASCII comment \xC3\xA9\xE2\x82\xAC", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + (c.legacy ? " (legacy)" : " (prehashed)"));
    auto signature = trusted().sign(c.message, c.comment, c.legacy);
    ASSERT_TRUE(signature.ok()) << signature.error().message;
    auto decoded = decodeMinisignSignature(*signature);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->algorithm,
              c.legacy ? MinisignAlgorithm::kLegacy : MinisignAlgorithm::kPrehashed);
    EXPECT_EQ(decoded->trustedComment, c.comment);
    EXPECT_EQ(decoded->keyId, trustedKey().keyId);
    const Status verified = verifyMinisign(trustedKey(), *decoded, bytesOf(c.message));
    EXPECT_TRUE(verified.ok()) << verified.error().message;
  }
}

TEST_F(Minisign, SignatureFileLineBreaks) {
  auto signature = trusted().sign("package", "comment");
  ASSERT_TRUE(signature.ok()) << signature.error().message;
  const auto lines = linesOf(*signature);
  ASSERT_EQ(lines.size(), 4u);
  const std::string withoutFinalBreak = signature->substr(0, signature->size() - 1);
  const std::string crlf = lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3];
  for (const std::string& text : {withoutFinalBreak, crlf}) {
    const Status verified = check(trusted().publicKeyFile(), text, "package");
    EXPECT_TRUE(verified.ok()) << verified.error().message;
  }
}

// Each alteration must be caught by the step that is responsible for it.
TEST_F(Minisign, RefusesAlteredPackagesCommentsAndSignatures) {
  auto signature = trusted().sign("package", "timestamp:1\tversion:1.0.0");
  auto legacy = trusted().sign("package", "timestamp:1\tversion:1.0.0", true);
  auto foreign = other().sign("package", "timestamp:1\tversion:1.0.0");
  ASSERT_TRUE(signature.ok() && legacy.ok() && foreign.ok());
  const std::string key = trusted().publicKeyFile();

  auto lines = linesOf(*signature);
  auto commentChanged = lines;
  commentChanged[2] = "trusted comment: timestamp:1\tversion:9.0.0";
  // A signature with the trusted key id but signature bytes from another release.
  auto otherRelease = trusted().sign("other package", "timestamp:1\tversion:1.0.0");
  ASSERT_TRUE(otherRelease.ok());
  auto swappedSignature = lines;
  swappedSignature[1] = linesOf(*otherRelease)[1];
  // Turning a legacy signature into a prehashed one must not make it verify.
  auto retagged = linesOf(*legacy);
  auto retaggedBytes = decodeBase64(retagged[1]).value();
  retaggedBytes[1] = 'D';
  retagged[1] = encodeBase64(retaggedBytes);

  struct Case {
    std::string name;
    std::string signature;
    std::string message;
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {"package changed", *signature, "packagE", "signature verification failed"},
      {"legacy package changed", *legacy, "package\n", "signature verification failed"},
      {"signature of another release", joinLines(swappedSignature), "package",
       "signature verification failed"},
      {"algorithm tag changed", joinLines(retagged), "package", "signature verification failed"},
      {"trusted comment changed", joinLines(commentChanged), "package",
       "global signature verification failed"},
      {"another key", *foreign, "package", "the signature was created with a different key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status verified = check(key, c.signature, c.message);
    ASSERT_FALSE(verified.ok());
    EXPECT_TRUE(verified.error().message.starts_with(c.errorStart)) << verified.error().message;
  }
}

TEST_F(Minisign, KeyIdMismatchNamesBothKeys) {
  auto foreign = other().sign("package", "c");
  ASSERT_TRUE(foreign.ok());
  const auto otherKey = decodeMinisignPublicKey(other().publicKeyFile());
  ASSERT_TRUE(otherKey.ok());
  const Status verified = check(trusted().publicKeyFile(), *foreign, "package");
  ASSERT_FALSE(verified.ok());
  EXPECT_NE(verified.error().message.find(minisignKeyIdText(otherKey->keyId)), std::string::npos);
  EXPECT_NE(verified.error().message.find(minisignKeyIdText(trustedKey().keyId)),
            std::string::npos);
}

// Bytes with no repeating pattern, so that a flipped byte anywhere changes the digest.
std::string messageOfSize(std::size_t size) {
  std::string message(size, '\0');
  std::uint32_t state = 0x9E3779B9u;
  for (char& byte : message) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return message;
}

std::span<const std::uint8_t> spanOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The message handed over in pieces of `piece` bytes; 0 hands it over whole.
Status verifyInPieces(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::string_view message, std::size_t piece) {
  if (piece == 0) {
    return verifyMinisign(key, signature, spanOf(message));
  }
  MinisignVerifier verifier;
  if (Status started = verifier.start(key, signature); !started) {
    return started;
  }
  for (std::size_t at = 0; at < message.size(); at += piece) {
    verifier.update(spanOf(message.substr(at, piece)));
  }
  return verifier.finish();
}

// Piece sizes around the hash block sizes (128 bytes for both hashes) and the reader's buffer.
const std::vector<std::size_t> kPieces = {0, 1, 3, 128, 4099, 65536, (1u << 20) + 1};

std::string describe(const Status& status) {
  return status.ok() ? "accepted" : status.error().message;
}

// Every piece size gives the whole-message answer, and that answer is `expected` ("accepted" or
// the error text).
void expectSameAnswerInPieces(const MinisignPublicKey& key, const MinisignSignature& signature,
                              std::string_view message, const std::string& expected) {
  for (std::size_t piece : kPieces) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(describe(verifyInPieces(key, signature, message, piece)), expected);
  }
}

const std::string kMismatch =
    "signature verification failed: the file does not match its signature";
const std::string kMalformed = "signature verification failed: the signature is malformed: ";

// Around 16-bit lengths, where a length kept short would wrap, and package sizes far beyond them.
TEST_F(Minisign, EverySizeVerifiesWholeAndInPieces) {
  for (std::size_t size : {0u, 1u, 65000u, 65535u, 65536u, 70000u, 1u << 20, 4u << 20}) {
    for (bool legacy : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (legacy ? " bytes, legacy" : " bytes, prehashed"));
      const std::string message = messageOfSize(size);
      auto file = trusted().sign(message, "size test", legacy);
      ASSERT_TRUE(file.ok()) << file.error().message;
      auto signature = decodeMinisignSignature(*file);
      ASSERT_TRUE(signature.ok()) << signature.error().message;
      expectSameAnswerInPieces(trustedKey(), *signature, message, "accepted");
      if (size == 0) {
        expectSameAnswerInPieces(trustedKey(), *signature, "x", kMismatch);
        continue;
      }
      std::string firstFlipped = message;
      firstFlipped.front() ^= 0x01;
      std::string lastFlipped = message;
      lastFlipped.back() ^= static_cast<char>(0x80);
      expectSameAnswerInPieces(trustedKey(), *signature, firstFlipped, kMismatch);
      expectSameAnswerInPieces(trustedKey(), *signature, lastFlipped, kMismatch);
      expectSameAnswerInPieces(trustedKey(), *signature, message.substr(0, size - 1), kMismatch);
    }
  }
}

// In a signature line: the tag, the key id, then R and S of the Ed25519 signature.
constexpr std::size_t kR = 10;
constexpr std::size_t kS = 42;

// The group order L, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xED, 0xD3, 0xF5, 0x5C, 0x1A, 0x63, 0x12, 0x58, 0xD6, 0x9C, 0xF7, 0xA2, 0xDE, 0xF9, 0xDE, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// S + L fits in 32 bytes, as S < L < 2^253.
void addGroupOrder(std::uint8_t* scalar) {
  unsigned carry = 0;
  for (std::size_t i = 0; i < kGroupOrder.size(); ++i) {
    const unsigned sum = scalar[i] + kGroupOrder[i] + carry;
    scalar[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

// Point encodings: y little-endian, x's sign in the top bit.
std::array<std::uint8_t, 32> encodedY(std::uint8_t low, std::uint8_t fill, std::uint8_t top) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  bytes[0] = low;
  bytes[31] = top;
  return bytes;
}
const auto kIdentity = encodedY(1, 0, 0);
const auto kIdentityPlusP = encodedY(0xEE, 0xFF, 0x7F);  // y = p + 1: the identity again
const auto kNotOnCurve = encodedY(2, 0, 0);              // y = 2 has no x
const auto kSmallY = encodedY(3, 0, 0);  // on the curve, with coordinates narrower than most
const auto kBasePoint = encodedY(0x58, 0x66, 0x66);

TEST_F(Minisign, RefusesAlteredSignaturesOfEveryShape) {
  // Above 64 KiB, past any length kept in 16 bits.
  const std::string message = messageOfSize(70000);
  const auto otherKey = decodeMinisignPublicKey(other().publicKeyFile());
  ASSERT_TRUE(otherKey.ok());

  using Change = std::function<void(std::vector<std::uint8_t> & line)>;
  const auto setR = [](const std::array<std::uint8_t, 32>& point) {
    return [point](std::vector<std::uint8_t>& line) {
      std::copy(point.begin(), point.end(), line.begin() + kR);
    };
  };
  struct Case {
    std::string name;
    Change signatureLine;  // applied to the signature line, or
    Change globalLine;     // to the global signature line
    bool byOtherKey;
    std::string error;  // the whole text, or its start when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"bit in R", [](auto& line) { line[kR + 5] ^= 0x10; }, nullptr, false,
       "signature verification failed: "},
      {"sign bit of R", [](auto& line) { line[kR + 31] ^= 0x80; }, nullptr, false,
       "signature verification failed: "},
      {"bit in S", [](auto& line) { line[kS + 3] ^= 0x04; }, nullptr, false, kMismatch},
      {"S + L", [](auto& line) { addGroupOrder(line.data() + kS); }, nullptr, false,
       kMalformed + "its scalar S is not below the group order"},
      {"top bit of S", [](auto& line) { line[kS + 31] ^= 0x80; }, nullptr, false,
       kMalformed + "its scalar S is not below the group order"},
      {"R not on the curve", setR(kNotOnCurve), nullptr, false,
       kMalformed + "its point R is not a point on the curve"},
      {"R of small order", setR(kIdentity), nullptr, false,
       kMalformed + "its point R is a point of small order"},
      {"R not canonical", setR(kIdentityPlusP), nullptr, false,
       kMalformed + "its point R is not in canonical form"},
      {"R negative zero", setR(encodedY(1, 0, 0x80)), nullptr, false,
       kMalformed + "its point R is not in canonical form"},
      {"R another point", setR(kSmallY), nullptr, false, kMismatch},
      // Only the key id is checked before the arithmetic: it must not be what refuses these.
      {"another key under the trusted key id",
       [trustedId = trustedKey().keyId](auto& line) {
         std::copy(trustedId.begin(), trustedId.end(), line.begin() + 2);
       },
       nullptr, true, kMismatch},
      {"another key", nullptr, nullptr, true, "the signature was created with a different key: "},
      {"global S + L", nullptr, [](auto& line) { addGroupOrder(line.data() + 32); }, false,
       "global signature verification failed: the signature is malformed: its scalar S is not "
       "below the group order"},
      {"bit in global R", nullptr, [](auto& line) { line[7] ^= 0x02; }, false,
       "global signature verification failed: "},
  };
  for (bool legacy : {true, false}) {
    auto trustedFile = trusted().sign(message, "shapes", legacy);
    auto otherFile = other().sign(message, "shapes", legacy);
    ASSERT_TRUE(trustedFile.ok() && otherFile.ok());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (legacy ? " (legacy)" : " (prehashed)"));
      auto lines = linesOf(c.byOtherKey ? *otherFile : *trustedFile);
      for (auto [index, change] : {std::pair{1, c.signatureLine}, std::pair{3, c.globalLine}}) {
        if (change) {
          auto bytes = decodeBase64(lines[index]).value();
          change(bytes);
          lines[index] = encodeBase64(bytes);
        }
      }
      auto signature = decodeMinisignSignature(joinLines(lines));
      ASSERT_TRUE(signature.ok()) << signature.error().message;
      const Status whole = verifyMinisign(trustedKey(), *signature, spanOf(message));
      ASSERT_FALSE(whole.ok());
      if (c.error.ends_with(": ")) {
        EXPECT_TRUE(whole.error().message.starts_with(c.error)) << whole.error().message;
      } else {
        EXPECT_EQ(whole.error().message, c.error);
      }
      expectSameAnswerInPieces(trustedKey(), *signature, message, whole.error().message);
    }
  }
}

// A key of small order satisfies the verification equation for a forged signature over any
// message: with A the identity, R = [S]B whatever k is. Such keys, and spellings of a key that are
// not its canonical encoding, are refused before anything is verified.
TEST_F(Minisign, RefusesKeysThatAreNotUsableEd25519Keys) {
  // R = B and S = 1, for the file and for the global signature alike.
  std::array<std::uint8_t, 64> forged{};
  std::copy(kBasePoint.begin(), kBasePoint.end(), forged.begin());
  forged[32] = 1;
  MinisignSignature signature;
  signature.algorithm = MinisignAlgorithm::kLegacy;
  signature.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
  signature.signature = forged;
  signature.trustedComment = "forged";
  signature.globalSignature = forged;

  struct Case {
    std::string name;
    std::array<std::uint8_t, 32> key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"identity", kIdentity, "it is a point of small order"},
      {"identity with y + p", kIdentityPlusP, "it is not in canonical form"},
      {"not on the curve", kNotOnCurve, "it is not a point on the curve"},
      {"y = p + 2, not on the curve", encodedY(0xEF, 0xFF, 0x7F), "it is not in canonical form"},
      // x = 0 written with the sign bit set: the identity's other, non-canonical spelling.
      {"identity with a negative zero", encodedY(1, 0, 0x80), "it is not in canonical form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MinisignPublicKey key{signature.keyId, c.key};
    for (auto algorithm : {MinisignAlgorithm::kLegacy, MinisignAlgorithm::kPrehashed}) {
      signature.algorithm = algorithm;
      expectSameAnswerInPieces(key, signature, "any message at all",
                               "the public key is not a valid Ed25519 key: " + c.error);
    }
  }
}

// A key made from a secret lies in the group of prime order. Adding the point of order 2, (0, -1),
// to it gives (-x, -y): a point on the curve, not of small order, that no secret makes. Such a key
// is refused by name for both kinds, before its mixed order reaches the arithmetic.
TEST_F(Minisign, RefusesAKeyOutsideThePrimeOrderGroup) {
  MinisignPublicKey key = trustedKey();
  // y' = p - y, written little-endian; p is 2^255 - 19.
  std::array<std::uint8_t, 32> prime{};
  prime.fill(0xFF);
  prime[0] = 0xED;
  prime[31] = 0x7F;
  const bool xNegative = (key.key[31] & 0x80) != 0;
  key.key[31] &= 0x7F;
  int borrow = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const int difference = prime[i] - key.key[i] - borrow;
    key.key[i] = static_cast<std::uint8_t>(difference);
    borrow = difference < 0 ? 1 : 0;
  }
  if (!xNegative) {
    key.key[31] |= 0x80;
  }
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto file = trusted().sign("package", "c", legacy);
    ASSERT_TRUE(file.ok()) << file.error().message;
    auto signature = decodeMinisignSignature(*file);
    ASSERT_TRUE(signature.ok()) << signature.error().message;
    ASSERT_TRUE(verifyMinisign(trustedKey(), *signature, bytesOf("package")).ok());
    expectSameAnswerInPieces(
        key, *signature, "package",
        "the public key is not a valid Ed25519 key: it is not in the group of prime order");
  }
}

TEST_F(Minisign, VerifierAnswersOncePerStartAndKeepsNothingFromAFailedStart) {
  auto file = trusted().sign("package", "c", true);
  auto foreign = other().sign("package", "c", true);
  ASSERT_TRUE(file.ok() && foreign.ok());
  auto signature = decodeMinisignSignature(*file);
  auto foreignSignature = decodeMinisignSignature(*foreign);
  ASSERT_TRUE(signature.ok() && foreignSignature.ok());
  const std::string notStarted = "signature verification was not started, or its start failed";

  MinisignVerifier verifier;
  EXPECT_EQ(describe(verifier.finish()), notStarted);

  ASSERT_TRUE(verifier.start(trustedKey(), *signature).ok());
  verifier.update(spanOf("package"));
  EXPECT_EQ(describe(verifier.finish()), "accepted");
  EXPECT_EQ(describe(verifier.finish()), notStarted);

  // A good start followed by a failed one: the message must not be checked against the first.
  ASSERT_TRUE(verifier.start(trustedKey(), *signature).ok());
  ASSERT_FALSE(verifier.start(trustedKey(), *foreignSignature).ok());
  verifier.update(spanOf("package"));
  EXPECT_EQ(describe(verifier.finish()), notStarted);

  // The same verifier serves the next message.
  ASSERT_TRUE(verifier.start(trustedKey(), *signature).ok());
  verifier.update(spanOf("pack"));
  verifier.update(spanOf(""));
  verifier.update(spanOf("age"));
  EXPECT_EQ(describe(verifier.finish()), "accepted");
}

TEST(MinisignKeyIdText, IsTheLittleEndianNumberInUpperCaseHex) {
  EXPECT_EQ(minisignKeyIdText({0xA7, 0x40, 0x7E, 0xCE, 0x96, 0xB3, 0x05, 0xEF}),
            "EF05B396CE7E40A7");
  EXPECT_EQ(minisignKeyIdText({0x0F, 0, 0, 0, 0, 0, 0, 0}), "000000000000000F");
}

std::string keyLine(std::string_view tag, std::size_t size = 42) {
  std::string bytes(size, '\x11');
  bytes.replace(0, tag.size(), tag);
  return encodeBase64(bytes);
}

TEST(MinisignPublicKey, RefusesWhatIsNotAKey) {
  const std::string good = keyLine("Ed");
  ASSERT_TRUE(decodeMinisignPublicKey(good).ok());
  struct Case {
    std::string text;
    std::string errorPart;
  };
  const std::vector<Case> cases = {
      {"", "decodes to 0 bytes"},
      {"\n", "decodes to 0 bytes"},
      {"untrusted comment: k\n" + good + "\nextra\n", "this text has 3 lines"},
      {"comment: k\n" + good + "\n", "does not begin with \"untrusted comment:\""},
      {"untrusted comment: k\n\n" + good + "\n", "this text has 3 lines"},
      {good.substr(0, 55) + "!", "not valid base64"},
      {" " + good, "not valid base64"},
      {keyLine("Ed", 39), "decodes to 39 bytes"},
      {keyLine("Ed", 45), "decodes to 45 bytes"},
      {keyLine("ED"), "algorithm tag \"ED\""},
      {keyLine(std::string_view("\x00\xFF", 2)), "algorithm tag \"\\x00\\xFF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto key = decodeMinisignPublicKey(c.text);
    ASSERT_FALSE(key.ok());
    EXPECT_NE(key.error().message.find(c.errorPart), std::string::npos) << key.error().message;
  }
}

TEST(MinisignSignatureFile, RefusesWhatIsNotASignatureFile) {
  std::string signatureBytes(74, '\x22');
  signatureBytes.replace(0, 2, "ED");
  const std::string signatureLine = encodeBase64(signatureBytes);
  const std::string globalLine = encodeBase64(std::string(64, '\x33'));
  const auto file = [&](std::string first, std::string second, std::string third,
                        std::string fourth) {
    return first + "\n" + second + "\n" + third + "\n" + fourth + "\n";
  };
  const std::string good =
      file("untrusted comment: s", signatureLine, "trusted comment: t", globalLine);
  ASSERT_TRUE(decodeMinisignSignature(good).ok());

  std::string legacyBytes = signatureBytes;
  legacyBytes[1] = 'd';
  ASSERT_TRUE(decodeMinisignSignature(file("untrusted comment: s", encodeBase64(legacyBytes),
                                           "trusted comment: t", globalLine))
                  .ok());
  std::string wrongTag = signatureBytes;
  wrongTag.replace(0, 2, "EC");

  struct Case {
    std::string name;
    std::string text;
    std::string errorPart;
  };
  const std::vector<Case> cases = {
      {"empty", "", "this text has 1"},
      {"three lines", "untrusted comment: s\n" + signatureLine + "\ntrusted comment: t\n",
       "this text has 3"},
      {"five lines", good + "\n", "this text has 5"},
      {"blank line between",
       "untrusted comment: s\n\n" + signatureLine + "\ntrusted comment: t\n" + globalLine,
       "this text has 5"},
      {"no untrusted comment", file("comment: s", signatureLine, "trusted comment: t", globalLine),
       "first line"},
      {"no trusted comment",
       file("untrusted comment: s", signatureLine, "trusted comment:t", globalLine), "third line"},
      {"signature line not base64",
       file("untrusted comment: s", signatureLine + " ", "trusted comment: t", globalLine),
       "signature line is not valid base64"},
      {"signature line short",
       file("untrusted comment: s", encodeBase64(signatureBytes.substr(0, 73)),
            "trusted comment: t", globalLine),
       "signature line decodes to 73 bytes"},
      {"global signature not base64",
       file("untrusted comment: s", signatureLine, "trusted comment: t",
            "*" + globalLine.substr(1)),
       "global signature line is not valid base64"},
      {"global signature long",
       file("untrusted comment: s", signatureLine, "trusted comment: t",
            encodeBase64(std::string(65, '\x33'))),
       "global signature line decodes to 65 bytes"},
      {"unknown algorithm",
       file("untrusted comment: s", encodeBase64(wrongTag), "trusted comment: t", globalLine),
       "algorithm tag \"EC\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signature = decodeMinisignSignature(c.text);
    ASSERT_FALSE(signature.ok());
    EXPECT_NE(signature.error().message.find(c.errorPart), std::string::npos)
        << signature.error().message;
  }
}

}  // namespace
}  // namespace corvelle
