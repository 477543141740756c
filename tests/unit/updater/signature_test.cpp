#include "platform/updater/signature.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/base64.h"
#include "tests/unit/support/minisign_tool.h"

namespace corvelle::updater {
namespace {

using test::bytesOf;
using test::joinLines;
using test::linesOf;
using test::testKeys;

constexpr std::string_view kPackage = "MZ\x90\x00 installer bytes";

const std::string kMismatchEnd =
    ". The endpoint response may have been tampered with to force installing a different release.";
const std::string kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// Puts both versions in exactly as given, so an expected text keeps a leading "v" or a trailing
// space: mismatch("v1.2.4", "v1.2.3") names v1.2.4 and v1.2.3. An empty signed version leaves two
// spaces in a row before "but".
std::string mismatch(std::string_view signedVersion, std::string_view announced) {
  return "The update was signed for version " + std::string(signedVersion) +
         " but the update endpoint announced version " + std::string(announced) + kMismatchEnd;
}

class UpdateSignature : public testing::Test {
 protected:
  // The first call of testKeys() runs the minisign tool; later ones reuse its result. A fatal
  // failure here keeps the test body from running, which is why the helpers and tests can
  // dereference both key pairs without checking them again.
  void SetUp() override {
    ASSERT_TRUE(testKeys().trusted.ok()) << testKeys().trusted.error().message;
    ASSERT_TRUE(testKeys().other.ok()) << testKeys().other.error().message;
  }

  // The built-in key text: base64 of the whole public-key file.
  static std::string keyText() { return encodeBase64(testKeys().trusted->publicKeyFile()); }

  // The manifest's signature text for kPackage.
  static std::string signatureText(std::string_view trustedComment, bool legacy = false,
                                   const test::MinisignKeyPair* by = nullptr) {
    // A null `by` means the trusted key; only the different-key case has to name a signer.
    auto file = (by ? *by : *testKeys().trusted).sign(kPackage, trustedComment, legacy);
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed signing run is
    // therefore recorded here, and the empty string used below lets the test go on to its own
    // assertions.
    EXPECT_TRUE(file.ok()) << file.error().message;
    return encodeBase64(file.valueOr(std::string()));
  }

  // The defaults describe an ordinary release, so a call spells out only what it changes. An empty
  // `key` selects the built-in one, which means that this helper cannot pass on an empty key.
  static Status verify(std::string_view signature, std::string_view announced = "1.2.3",
                       bool requireSignedVersion = false, std::string_view package = kPackage,
                       std::string_view key = {}) {
    // The view over keyText() points into a temporary string. That string lives until the end of
    // this full expression, so until the call has returned; storing the view in a variable first
    // would leave it dangling.
    return verifyUpdateSignature(bytesOf(package), signature,
                                 key.empty() ? std::string_view(keyText()) : key, announced,
                                 requireSignedVersion);
  }
};

// The two kinds sign different data, the package bytes or their digest, so each takes its own path
// through the check.
TEST_F(UpdateSignature, AcceptsPrehashedAndLegacySignatures) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const Status verified = verify(signatureText("timestamp:1\tfile:p.exe\tversion:1.2.3", legacy));
    EXPECT_TRUE(verified.ok()) << verified.error().message;
  }
}

TEST_F(UpdateSignature, BindsTheSignedVersionToTheAnnouncedOne) {
  // The comment is signed as it stands, while `announced` plays the endpoint's part and is not
  // covered by any signature.
  struct Case {
    std::string comment;
    std::string announced;
    bool requireSignedVersion;
    std::string error;  // empty: accepted
  };
  // Leading "v"s are ignored only when what follows is a full version: "vv1.2.3-rc.1+b.7" matches
  // "v1.2.3-rc.1+b.7", but "1.2" does not match "v1.2". An error from a mismatch is expected even
  // where no signed version is required; the flag matters only when the comment has no version
  // field.
  const std::vector<Case> cases = {
      {"version:1.2.3", "1.2.3", false, ""},
      {"timestamp:1\tfile:p.exe\tversion:1.2.3", "1.2.3", true, ""},
      {"version:v1.2.3", "1.2.3", true, ""},
      {"version:1.2.3", "v1.2.3", true, ""},
      {"version:vv1.2.3-rc.1+b.7", "v1.2.3-rc.1+b.7", true, ""},
      // The first "version:" field decides; later ones are not looked at.
      {"version:1.2.3\tversion:9.9.9", "1.2.3", true, ""},
      {"version:9.9.9\tversion:1.2.3", "1.2.3", true, mismatch("9.9.9", "1.2.3")},
      {"version:1.2.4", "1.2.3", false, mismatch("1.2.4", "1.2.3")},
      {"version:v1.2.4", "v1.2.3", false, mismatch("v1.2.4", "v1.2.3")},
      // Pre-release and build metadata count, although build metadata has no precedence.
      {"version:1.2.3-rc.1", "1.2.3", false, mismatch("1.2.3-rc.1", "1.2.3")},
      {"version:1.2.3+b.1", "1.2.3+b.2", false, mismatch("1.2.3+b.1", "1.2.3+b.2")},
      {"version:1.2.3", "1.2.3+b.2", false, mismatch("1.2.3", "1.2.3+b.2")},
      // Texts that are not versions only match exactly as written.
      {"version:nightly-7", "nightly-7", true, ""},
      {"version:vnightly", "nightly", false, mismatch("vnightly", "nightly")},
      {"version:1.2", "v1.2", false, mismatch("1.2", "v1.2")},
      {"version:1.2.3 ", "1.2.3", false, mismatch("1.2.3 ", "1.2.3")},
      {"version:", "1.2.3", false, mismatch("", "1.2.3")},
      // No field begins with "version:": accepted unless a signed version is required.
      {"timestamp:1\tfile:p.exe", "1.2.3", false, ""},
      {"timestamp:1\tfile:p.exe", "1.2.3", true, kUnsignedVersion},
      {"", "1.2.3", true, kUnsignedVersion},  // the tool's own comment
      {"release version:9.9.9", "1.2.3", false, ""},
      {"Version:9.9.9\t version:9.9.9", "1.2.3", false, ""},
      {"Version:9.9.9\t version:9.9.9", "1.2.3", true, kUnsignedVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + " / " + c.announced);
    const Status verified = verify(signatureText(c.comment), c.announced, c.requireSignedVersion);
    if (c.error.empty()) {
      EXPECT_TRUE(verified.ok()) << verified.error().message;
    } else {
      ASSERT_FALSE(verified.ok());
      // The whole message is compared, not just its start, so the two version texts must appear in
      // the right order and unchanged.
      EXPECT_EQ(verified.error().message, c.error);
    }
  }
}

// A forged version field never gets as far as the version comparison.
TEST_F(UpdateSignature, RefusesTamperedReleases) {
  const std::string comment = "timestamp:1\tversion:1.2.3";
  auto file = testKeys().trusted->sign(kPackage, comment);
  ASSERT_TRUE(file.ok()) << file.error().message;
  auto forgedComment = linesOf(*file);
  // Index 2 is the third of the four lines, the trusted comment. The global signature in the
  // fourth line stays as it was and no longer fits the new text.
  forgedComment[2] = "trusted comment: timestamp:1\tversion:6.6.6";

  struct Case {
    std::string name;
    std::string signature;
    std::string package;
    std::string announced;
    std::string errorStart;
  };
  // The forged comment is paired with an announced 6.6.6, the version it claims. The version
  // comparison alone would accept that pair, so the refusal has to come from the global signature.
  const std::vector<Case> cases = {
      {"package altered", encodeBase64(*file), std::string(kPackage) + "!", "1.2.3",
       "signature verification failed"},
      {"trusted comment altered", encodeBase64(joinLines(forgedComment)), std::string(kPackage),
       "6.6.6", "global signature verification failed"},
      {"signed with another key", signatureText(comment, false, &*testKeys().other),
       std::string(kPackage), "1.2.3", "the signature was created with a different key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status verified = verify(c.signature, c.announced, true, c.package);
    ASSERT_FALSE(verified.ok());
    // Only the start is compared, which leaves the rest of the message free to change.
    EXPECT_TRUE(verified.error().message.starts_with(c.errorStart)) << verified.error().message;
  }
}

TEST_F(UpdateSignature, RefusesKeyAndSignatureTextsThatAreNotMinisign) {
  const std::string good = signatureText("version:1.2.3");
  auto file = testKeys().trusted->sign(kPackage, "version:1.2.3");
  ASSERT_TRUE(file.ok());
  // The untrusted comment is not signed, so only the text check can refuse this one.
  auto notUtf8 = linesOf(*file);
  notUtf8[0] = "untrusted comment: \xFF\xFE";
  auto threeLines = linesOf(*file);
  // Drops the last line, the global signature, and leaves the other three intact.
  threeLines.pop_back();
  auto unknownAlgorithm = linesOf(*file);
  // The second line holds the signature in base64, and its first two bytes are the algorithm tag.
  // Changing one of them after decoding and encoding again keeps the line valid base64, so the
  // refusal must come from the tag.
  auto signatureBytes = decodeBase64(unknownAlgorithm[1]).value();
  signatureBytes[0] = 'X';
  unknownAlgorithm[1] = encodeBase64(signatureBytes);
  const std::string keyFile = testKeys().trusted->publicKeyFile();

  struct Case {
    std::string name;
    std::string signature;
    std::string key;
    std::string errorStart;
  };
  // The errors follow the order of the decoding steps: base64, then UTF-8, then the minisign
  // format. The line break goes in after 8 characters, between two whole groups of four, so a
  // decoder that skips line breaks would accept the text. An empty signature passes the first two
  // steps and fails at the third. "\xC0\xAF" is an overlong form, which UTF-8 forbids. An empty
  // key column means the built-in key.
  const std::vector<Case> cases = {
      {"signature not base64", good.substr(1), "", "the update signature is not valid base64"},
      {"signature with a line break", good.substr(0, 8) + "\n" + good.substr(8), "",
       "the update signature is not valid base64"},
      {"signature file itself, not its base64", *file, "",
       "the update signature is not valid base64"},
      {"signature not UTF-8", encodeBase64(joinLines(notUtf8)), "",
       "the update signature does not decode to UTF-8 text"},
      {"signature of three lines", encodeBase64(joinLines(threeLines)), "",
       "the update signature is not a minisign signature: a minisign signature file has 4 lines"},
      {"unknown algorithm", encodeBase64(joinLines(unknownAlgorithm)), "",
       "the update signature is not a minisign signature: the signature has the algorithm tag"},
      {"empty signature", "", "", "the update signature is not a minisign signature"},
      {"key not base64", good, keyFile, "the update signing key is not valid base64"},
      {"key not UTF-8", good, encodeBase64("\xC0\xAF"),
       "the update signing key does not decode to UTF-8 text"},
      {"key not a key", good, encodeBase64("untrusted comment: k\nRWQ=\n"),
       "the update signing key is not a minisign public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status verified = verify(c.signature, "1.2.3", false, kPackage, c.key);
    ASSERT_FALSE(verified.ok());
    EXPECT_TRUE(verified.error().message.starts_with(c.errorStart)) << verified.error().message;
  }
}

// Turns an answer into one text, so that acceptance and refusal can be compared with a single
// EXPECT_EQ.
std::string describe(const Status& status) {
  return status.ok() ? "accepted" : status.error().message;
}

// Unlike bytesOf(), this copies nothing: the text must outlive the span. That suits the 1 MiB
// packages, which are passed many times.
std::span<const std::uint8_t> spanOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A reader that hands out at most `step` bytes per call, however large the buffer.
PackageReader readerOf(std::string_view package, std::size_t step, int* calls = nullptr) {
  // `at` lives in the closure, so a reader can be used for one pass only and a copy carries on
  // from its own position. The package is held as a view and must outlive the reader; `calls`
  // points to the caller's counter.
  return [package, step, calls,
          at = std::size_t{0}](std::span<std::uint8_t> buffer) mutable -> Result<std::size_t> {
    if (calls != nullptr) {
      ++*calls;
    }
    // At the end of the package the last term is 0, and so is the count, which signals the end.
    // With 100 bytes, a step of 4 and a buffer of at least 4, that is 25 reads of 4 and then a
    // read of 0.
    const std::size_t count = std::min({step, buffer.size(), package.size() - at});
    std::copy_n(package.data() + at, count, buffer.begin());
    at += count;
    return count;
  };
}

// Same answers, with the same texts and in the same order, whether the package comes whole,
// through the check object in pieces, or through a reader.
TEST_F(UpdateSignature, StreamedChecksAnswerAsTheWholePackageDoes) {
  std::string large(1u << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) {
    // The bytes depend on their position and are the same on each run, so losing or reordering
    // pieces does not go unnoticed as it would with one repeated byte.
    large[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  const std::string comment = "timestamp:1\tversion:1.2.3";
  // Returns the signature file itself rather than its base64, because some cases alter its lines
  // before it is encoded.
  const auto signFor = [](std::string_view package, std::string_view trustedComment, bool legacy,
                          const test::MinisignKeyPair& by) {
    auto file = by.sign(package, trustedComment, legacy);
    EXPECT_TRUE(file.ok()) << file.error().message;
    return file.valueOr(std::string());
  };
  const std::string legacyFile = signFor(large, comment, true, *testKeys().trusted);
  const std::string prehashedFile = signFor(large, comment, false, *testKeys().trusted);
  const std::string otherKeyFile = signFor(large, comment, true, *testKeys().other);
  const std::string noVersionFile = signFor(large, "timestamp:1", true, *testKeys().trusted);
  auto forgedComment = linesOf(legacyFile);
  forgedComment[2] = "trusted comment: timestamp:1\tversion:6.6.6";
  std::string altered = large;
  // Flips one bit in the middle and keeps the size, so only the content can give the change away.
  // With pieces of 65537 bytes, offset 524288 falls in the eighth piece, 8 bytes before its last
  // one.
  altered[large.size() / 2] ^= 0x20;

  struct Case {
    std::string name;
    std::string signatureFile;
    // A pointer, so that the cases share the two large packages instead of copying them.
    const std::string* package;
    std::string announced;
    std::string answerStart;
  };
  const std::vector<Case> cases = {
      {"legacy, 1 MiB package", legacyFile, &large, "1.2.3", "accepted"},
      {"prehashed, 1 MiB package", prehashedFile, &large, "1.2.3", "accepted"},
      {"legacy, package altered", legacyFile, &altered, "1.2.3",
       "signature verification failed: the file does not match its signature"},
      {"prehashed, package altered", prehashedFile, &altered, "1.2.3",
       "signature verification failed: the file does not match its signature"},
      // Three faults at once: the package's signature is reported, then the comment's.
      {"package and comment altered, version differs", joinLines(forgedComment), &altered, "6.6.6",
       "signature verification failed: the file does not match its signature"},
      {"comment altered", joinLines(forgedComment), &large, "6.6.6",
       "global signature verification failed"},
      {"version differs", legacyFile, &large, "1.2.4", mismatch("1.2.3", "1.2.4")},
      {"version not signed", noVersionFile, &large, "1.2.3", kUnsignedVersion},
      {"another key", otherKeyFile, &large, "1.2.3",
       "the signature was created with a different key"},
      {"signature text not minisign", "untrusted comment: x\n", &large, "1.2.3",
       "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signature = encodeBase64(c.signatureFile);
    const std::string key = keyText();
    // The answer for the whole package is checked against the table first and then serves as the
    // reference for the other two forms, which must match its full text.
    const std::string whole =
        describe(verifyUpdateSignature(spanOf(*c.package), signature, key, c.announced, true));
    EXPECT_TRUE(whole.starts_with(c.answerStart)) << whole;

    // The sizes do not divide the package evenly, apart from 1: 1048576 bytes make 1049 pieces of
    // 1000, the last with 576, or 16 pieces of 65537, the last with 65521.
    for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{65537}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      UpdateSignatureCheck check;
      Status answer = check.start(signature, key, c.announced, true);
      // If start() refuses, its error is the final answer, and neither update() nor finish() is
      // called.
      if (answer) {
        for (std::size_t at = 0; at < c.package->size(); at += piece) {
          check.update(spanOf(std::string_view(*c.package).substr(at, piece)));
        }
        answer = check.finish();
      }
      EXPECT_EQ(describe(answer), whole);
    }
    // With a step of 4097 the reader may return less than was asked for, which must not be taken
    // for the end. With a step as large as the package, only the buffer limits a read. A new
    // reader is made for each call, as a used one would have no bytes left.
    for (std::size_t step : {std::size_t{4097}, c.package->size()}) {
      SCOPED_TRACE("reads of " + std::to_string(step));
      EXPECT_EQ(describe(verifyUpdateSignature(readerOf(*c.package, step), signature, key,
                                               c.announced, true)),
                whole);
    }
  }
}

TEST_F(UpdateSignature, ReaderFailuresEndTheCheck) {
  const std::string package(100, 'p');
  auto file = testKeys().trusted->sign(package, "version:1.2.3", true);
  ASSERT_TRUE(file.ok()) << file.error().message;
  const std::string signature = encodeBase64(*file);
  // Shows that this package, signature and reader are accepted together, so the refusals below
  // come from the one thing that each of them changes.
  ASSERT_EQ(
      describe(verifyUpdateSignature(readerOf(package, 4), signature, keyText(), "1.2.3", false)),
      "accepted");

  // A key or signature that cannot be used is reported before anything is read.
  int calls = 0;
  const Status unusable =
      verifyUpdateSignature(readerOf(package, 4, &calls), "%", keyText(), "1.2.3", false);
  ASSERT_FALSE(unusable.ok());
  EXPECT_TRUE(unusable.error().message.starts_with("the update signature is not valid base64"))
      << unusable.error().message;
  EXPECT_EQ(calls, 0);

  // A read that fails after some bytes: its error, not a verdict on the bytes read so far.
  calls = 0;
  const PackageReader failing = [&calls, inner = readerOf(package, 4)](
                                    std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    // Two reads succeed first, so 8 of the 100 bytes have already been handed over when the third
    // fails.
    if (++calls == 3) {
      return makeError("the disk went away");
    }
    return inner(buffer);
  };
  EXPECT_EQ(describe(verifyUpdateSignature(failing, signature, keyText(), "1.2.3", false)),
            "the disk went away");

  // A reader that claims more bytes than fit in the buffer is not trusted with the rest.
  const PackageReader overclaiming = [](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    // One byte too many is the smallest false claim. Nothing is written to the buffer, and using
    // the count as given would read past its end.
    return buffer.size() + 1;
  };
  EXPECT_EQ(describe(verifyUpdateSignature(overclaiming, signature, keyText(), "1.2.3", false)),
            "the package reader reported more bytes than its buffer holds");
}

// A check object reused after a failed start must not finish with the earlier start's signature.
TEST_F(UpdateSignature, CheckKeepsNothingFromAFailedStart) {
  UpdateSignatureCheck check;
  // This start must succeed: it gives the object a usable signature that the next, failing start
  // has to discard.
  ASSERT_TRUE(check.start(signatureText("version:1.2.3"), keyText(), "1.2.3", false).ok());
  ASSERT_FALSE(check.start("not base64!", keyText(), "1.2.3", false).ok());
  // These are the very bytes the first signature covers. If the object had kept that signature,
  // finish() would accept them, so the refusal shows that it is gone.
  check.update(spanOf(kPackage));
  EXPECT_FALSE(check.finish().ok());
}

}  // namespace
}  // namespace corvelle::updater
