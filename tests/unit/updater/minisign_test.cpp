#include "platform/base/minisign.h"

#include <gtest/gtest.h>

#include "platform/base/base64.h"
#include "tests/unit/updater/minisign_tool.h"

namespace corvelle {
namespace {

using test::bytesOf;
using test::joinLines;
using test::linesOf;
using test::testKeys;

// Gives the tests two key pairs, one trusted and one foreign, and a helper that goes from file
// texts to an answer.
class Minisign : public testing::Test {
 protected:
  void SetUp() override {
    // trusted() and other() dereference these results without a check, so a failure here has to
    // stop the test before its body runs.
    ASSERT_TRUE(testKeys().trusted.ok()) << testKeys().trusted.error().message;
    ASSERT_TRUE(testKeys().other.ok()) << testKeys().other.error().message;
  }

  static const test::MinisignKeyPair& trusted() { return *testKeys().trusted; }
  static const test::MinisignKeyPair& other() { return *testKeys().other; }

  static MinisignPublicKey trustedKey() {
    auto key = decodeMinisignPublicKey(trusted().publicKeyFile());
    EXPECT_TRUE(key.ok()) << key.error().message;
    // The function returns a value, so it cannot stop the test itself: it records the failure and
    // hands back an empty key.
    return key.valueOr(MinisignPublicKey{});
  }

  // Decodes and verifies; the first error on the way, if any.
  static Status check(std::string_view keyFile, std::string_view signatureFile,
                      std::string_view message) {
    // The key is decoded before the signature, so if both texts were bad, the key's error would be
    // returned.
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
  // Four spellings of one key: the whole file, the bare key line, that line with a final newline,
  // and two lines joined by CR LF with no final break.
  for (const std::string& text : {file, lines[1], lines[1] + "\n", lines[0] + "\r\n" + lines[1]}) {
    SCOPED_TRACE(text);
    auto key = decodeMinisignPublicKey(text);
    ASSERT_TRUE(key.ok()) << key.error().message;
    // The key id as the tool writes it at the end of the comment line: a hexadecimal number,
    // without the leading zeros that minisignKeyIdText keeps.
    const std::string written = lines[0].substr(lines[0].rfind(' ') + 1);
    // The two texts can differ in width, so they are compared as numbers. A key id is 8 bytes and
    // fits in unsigned long long.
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
  // The rows cover both signature kinds, an empty message, one longer than 65535 bytes, and a
  // comment with UTF-8 sequences that must come back unchanged.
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
    // The kind is read from the signature line's two-byte tag: "Ed" for legacy, "ED" for
    // prehashed.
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
  // Takes off one character, the newline that ends the tool's file.
  const std::string withoutFinalBreak = signature->substr(0, signature->size() - 1);
  // Joined with CR LF and without a final break. A CR left on the third line would become part of
  // the trusted comment, which the global signature covers.
  const std::string crlf = lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3];
  for (const std::string& text : {withoutFinalBreak, crlf}) {
    const Status verified = check(trusted().publicKeyFile(), text, "package");
    EXPECT_TRUE(verified.ok()) << verified.error().message;
  }
}

// Each alteration must be caught by the step that is responsible for it.
TEST_F(Minisign, RefusesAlteredPackagesCommentsAndSignatures) {
  // The three files carry the same message and comment; they differ in signature kind or in key.
  auto signature = trusted().sign("package", "timestamp:1\tversion:1.0.0");
  auto legacy = trusted().sign("package", "timestamp:1\tversion:1.0.0", true);
  auto foreign = other().sign("package", "timestamp:1\tversion:1.0.0");
  ASSERT_TRUE(signature.ok() && legacy.ok() && foreign.ok());
  const std::string key = trusted().publicKeyFile();

  // Line numbers from 0: untrusted comment, signature, trusted comment, global signature.
  auto lines = linesOf(*signature);
  auto commentChanged = lines;
  // The file's signature still matches the package here. The global signature covers the trusted
  // comment, so it is what has to refuse this.
  commentChanged[2] = "trusted comment: timestamp:1\tversion:9.0.0";
  // A signature with the trusted key id but signature bytes from another release.
  auto otherRelease = trusted().sign("other package", "timestamp:1\tversion:1.0.0");
  ASSERT_TRUE(otherRelease.ok());
  auto swappedSignature = lines;
  // The key id in this line is still the trusted one, so the key check passes. The global
  // signature no longer fits either, but the expected text shows that the file's signature is
  // judged first.
  swappedSignature[1] = linesOf(*otherRelease)[1];
  // Turning a legacy signature into a prehashed one must not make it verify.
  auto retagged = linesOf(*legacy);
  auto retaggedBytes = decodeBase64(retagged[1]).value();
  // Byte 1 is the second letter of the tag, so "Ed" becomes "ED". The verifier then hashes the
  // message first, while the signature was made over the message itself.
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
    // starts_with matters: "global signature verification failed" contains "signature verification
    // failed", so a search anywhere in the text could not tell which of the two signatures was
    // refused.
    EXPECT_TRUE(verified.error().message.starts_with(c.errorStart)) << verified.error().message;
  }
}

// The message must show the id of the key that signed as well as the id of the key in use, so that
// a reader can tell them apart.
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

TEST(MinisignKeyIdText, IsTheLittleEndianNumberInUpperCaseHex) {
  // The first byte is the lowest, so A7 comes last in the text. In the second example 0x0F gives
  // fifteen zeros and an F, as leading zeros are kept.
  EXPECT_EQ(minisignKeyIdText({0xA7, 0x40, 0x7E, 0xCE, 0x96, 0xB3, 0x05, 0xEF}),
            "EF05B396CE7E40A7");
  EXPECT_EQ(minisignKeyIdText({0x0F, 0, 0, 0, 0, 0, 0, 0}), "000000000000000F");
}

// The default 42 bytes are the tag (2), the key id (8) and the key (32). The tag overwrites the
// first bytes, so the size stays as asked.
std::string keyLine(std::string_view tag, std::size_t size = 42) {
  std::string bytes(size, '\x11');
  bytes.replace(0, tag.size(), tag);
  return encodeBase64(bytes);
}

TEST(MinisignPublicKey, RefusesWhatIsNotAKey) {
  const std::string good = keyLine("Ed");
  // The unaltered line must decode, otherwise the refusals below could have some other cause.
  ASSERT_TRUE(decodeMinisignPublicKey(good).ok());
  struct Case {
    std::string text;
    std::string errorPart;
  };
  // A final newline does not count as a line, but a blank line in between does. The good line has
  // 56 characters, so replacing the last by "!" keeps the length and spoils one character. Spaces
  // are not trimmed. "ED" is a tag for signatures, not for keys, and unprintable tag bytes are
  // shown as escapes.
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
  // 74 bytes: the tag, the key id and the 64 bytes of R and S. The filler is no real signature,
  // which is enough because decoding does not verify.
  std::string signatureBytes(74, '\x22');
  signatureBytes.replace(0, 2, "ED");
  const std::string signatureLine = encodeBase64(signatureBytes);
  const std::string globalLine = encodeBase64(std::string(64, '\x33'));
  // Ends each of the four lines with a newline, so a row can replace one part and keep the layout.
  const auto file = [&](std::string first, std::string second, std::string third,
                        std::string fourth) {
    return first + "\n" + second + "\n" + third + "\n" + fourth + "\n";
  };
  const std::string good =
      file("untrusted comment: s", signatureLine, "trusted comment: t", globalLine);
  ASSERT_TRUE(decodeMinisignSignature(good).ok());

  std::string legacyBytes = signatureBytes;
  // Gives the tag "Ed": the decoder must accept the legacy kind too, so that the refusal of "EC"
  // below is about an unknown tag.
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
  // Adding a newline to the good text makes a fifth, empty line. "trusted comment:t" is refused
  // because the space after the colon belongs to the prefix. The lengths miss by one byte: 73 for
  // 74 in the signature line, and 65 for 64 in the global one.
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
    // The rows name a part of the message, enough to show which line or which check refused the
    // text.
    EXPECT_NE(signature.error().message.find(c.errorPart), std::string::npos)
        << signature.error().message;
  }
}

}  // namespace
}  // namespace corvelle
