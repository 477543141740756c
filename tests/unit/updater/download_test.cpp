// The download against a recording stand-in client: the request it makes, the status rule and its
// text, errors passed through, and the signature check on what arrived.
#include "platform/updater/download.h"

#include <gtest/gtest.h>

#include "platform/base/base64.h"
#include "platform/updater/signature.h"
#include "tests/unit/support/case_name.h"
#include "tests/unit/support/fake_http.h"
#include "tests/unit/support/minisign_tool.h"

namespace corvelle::updater {
namespace {

using test::bytesOf;
using test::testKeys;

// What the stand-in answers (one answer for every request), and what it saw.
struct Exchange : testing::FakeHttp {
  // When set, the request itself fails with this text and no status counts. When empty, the client
  // gets the status and body below.
  std::optional<std::string> transportError;
  int status = 200;
  // A Result, so that a test can accept the request and its status and still let the reading of
  // the body fail.
  Result<std::string> body = std::string();

  Exchange() {
    // The lambda reads the fields when a request is made, so a test may change them at any time
    // before it calls download().
    answer = [this](const Url&) { return testing::HttpAnswer{transportError, status, body}; };
  }
  // The answer lambda holds this object's address. A copy would go on answering from the fields of
  // the object it was copied from, so copying is deleted, which also leaves no implicit move.
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
};

// Bytes an installer might start with, a NUL and bytes above 0x7F among them, so that a text
// conversion anywhere on the way would show.
const std::string kPackage("MZ\x90\x00\x03\x00\xff\xfe installer \r\n\x00 end", 24);

// SetUp prepares a download that is accepted: key, signature, version and served bytes agree. A
// test then changes the one thing it is about, so a refusal can be traced to that change.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running. The dereferences of
    // testKeys().trusted and testKeys().other further on depend on that.
    ASSERT_TRUE(testKeys().trusted.ok()) << testKeys().trusted.error().message;
    ASSERT_TRUE(testKeys().other.ok()) << testKeys().other.error().message;
    // The setting is the base64 of the whole key file, comment line included, so the key line
    // inside it is encoded twice. sign() wraps the signature file in the same way.
    settings.pubkey = encodeBase64(testKeys().trusted->publicKeyFile());
    settings.client.userAgent = "corvelle-updater/0.1.2";
    update.version = "0.1.3";
    update.downloadUrl = *parseUrl("https://cdn.example/setup.exe");
    // The trusted comment holds fields separated by tabs. Its version has to agree with
    // update.version, so a test that changes one of them must look at the other.
    update.signature = sign(kPackage, "timestamp:1\tversion:0.1.3");
    exchange.body = kPackage;
  }

  // The default key is dereferenced anew at each call that leaves it out, which is after SetUp has
  // checked it.
  static std::string sign(std::string_view package, std::string_view comment,
                          const test::MinisignKeyPair& by = *testKeys().trusted) {
    auto file = by.sign(package, comment);
    // ASSERT_ macros need a function that returns void, so a signing failure is recorded here and
    // the helper goes on with the fallback text.
    EXPECT_TRUE(file.ok()) << file.error().message;
    return encodeBase64(file.valueOr(std::string()));
  }

  // Settings, update and exchange are read at the time of the call, so tests edit them first. A
  // test may call this more than once; the exchange stays the same object.
  Result<std::string> download() { return downloadUpdate(update, settings, exchange.factory()); }

  PendingUpdate update;
  DownloadSettings settings;
  Exchange exchange;
};

TEST_F(Download, AnAcceptedPackageComesBackByteForByte) {
  auto package = download();
  ASSERT_TRUE(package.ok()) << package.error().message;
  EXPECT_EQ(*package, kPackage);
  // Comparing the whole list also proves that there was exactly one request.
  EXPECT_EQ(exchange.requested, std::vector<std::string>{"https://cdn.example/setup.exe"});
  // One entry, true: the body of the single response was read.
  EXPECT_EQ(exchange.bodiesRead, std::vector<bool>{true});
}

TEST_F(Download, TheClientIsTheChecksWithThePackageCap) {
  // This switch is turned on while acceptInvalidCerts stays as it was, so the two expectations
  // below would show one being copied into the other.
  settings.client.acceptInvalidHostnames = true;
  settings.client.extraCaPem = "-----BEGIN CERTIFICATE-----";
  settings.client.lowSpeedSeconds = 5;
  (void)download();
  // Fatal, because the next line takes the first recorded client.
  ASSERT_EQ(exchange.clients.size(), 1u);
  const http::ClientSettings& client = exchange.clients[0];
  // The test does not set this limit; the download itself puts the package cap into the client's
  // settings.
  EXPECT_EQ(client.maxBodyBytes, kMaxPackageBytes);
  EXPECT_EQ(client.userAgent, "corvelle-updater/0.1.2");
  EXPECT_FALSE(client.acceptInvalidCerts);
  EXPECT_TRUE(client.acceptInvalidHostnames);
  EXPECT_EQ(client.extraCaPem, "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(client.lowSpeedSeconds, 5);
}

// The download's settings come from the same place as the check's client.
TEST(DownloadSettingsFor, TakeTheKeyTheSwitchesAndTheChecksClient) {
  // The key is plain text on purpose of the case: building the settings copies it and does not
  // decode it.
  UpdaterSettings updater;
  updater.pubkey = "key text";
  updater.requireSignedVersion = true;
  updater.dangerousAcceptInvalidCerts = true;
  // The user agent and the extra CA come from these facts, while the key and the switches come
  // from the updater's settings.
  CheckFacts facts{*parseVersion("0.1.2"),    "linux",   "x86_64", std::nullopt,
                   updaterUserAgent("0.1.2"), "extra CA"};
  const DownloadSettings made = downloadSettings(updater, facts);
  EXPECT_EQ(made.pubkey, "key text");
  EXPECT_TRUE(made.requireSignedVersion);
  EXPECT_TRUE(made.headers.empty());
  EXPECT_EQ(made.client.userAgent, "corvelle-updater/0.1.2");
  EXPECT_TRUE(made.client.acceptInvalidCerts);
  // Turning on the certificate switch alone must leave the host name check in force.
  EXPECT_FALSE(made.client.acceptInvalidHostnames);
  EXPECT_EQ(made.client.extraCaPem, "extra CA");
}

// One row: the headers put into the settings, and the complete set the client must then receive.
struct AcceptCase {
  const char* name;
  http::Headers given;
  http::Headers sent;

  // Failures name the case rather than dump its bytes.
  friend void PrintTo(const AcceptCase& c, std::ostream* out) { *out << c.name; }
};

// Deriving from Download runs its SetUp for each row, so a row starts from an accepted download
// and changes the headers alone.
class DownloadAccept : public Download, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(DownloadAccept, AddsThePackageTypeOnlyWhenNoAcceptIsGiven) {
  settings.headers = GetParam().given;
  (void)download();
  // One request is expected; the fatal check guards the index below.
  ASSERT_EQ(exchange.headers.size(), 1u);
  EXPECT_EQ(exchange.headers[0], GetParam().sent);
}

// The rows fix how an Accept header is recognised: by its whole name, in any case. "aCCePT" counts
// as given and keeps its spelling and value, while "Accept-Language" does not count, so the
// package type is added beside it.
INSTANTIATE_TEST_SUITE_P(
    Headers, DownloadAccept,
    ::testing::Values(
        AcceptCase{"none given", {}, {{"Accept", "application/octet-stream"}}},
        AcceptCase{"other headers kept, Accept added",
                   {{"Authorization", "Bearer t"}},
                   {{"Authorization", "Bearer t"}, {"Accept", "application/octet-stream"}}},
        AcceptCase{"an Accept given is kept", {{"Accept", "*/*"}}, {{"Accept", "*/*"}}},
        AcceptCase{"in lower case", {{"accept", "text/plain"}}, {{"accept", "text/plain"}}},
        AcceptCase{"in mixed case",
                   {{"X-Id", "1"}, {"aCCePT", "application/zip"}},
                   {{"X-Id", "1"}, {"aCCePT", "application/zip"}}},
        AcceptCase{"a name that only starts like it",
                   {{"Accept-Language", "en"}},
                   {{"Accept-Language", "en"}, {"Accept", "application/octet-stream"}}}),
    testing::CaseName());

// The error is the complete text, compared for equality, not a part of it.
struct StatusCase {
  const char* name;
  int status;
  std::string error;

  friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

class DownloadStatus : public Download, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DownloadStatus, OutsideTwoHundredsFailsWithTheStandardPhraseAndLeavesTheBodyUnread) {
  // Body and signature stay the good ones from SetUp, so the status is the sole reason to refuse.
  exchange.status = GetParam().status;
  auto package = download();
  ASSERT_FALSE(package.ok());
  EXPECT_EQ(package.error().message, GetParam().error);
  // The request was made, but a refused status must stop the download before the body is read.
  EXPECT_EQ(exchange.bodiesRead, std::vector<bool>{false});
}

// 199 and 300 are the neighbours of the accepted range 200 to 299. 199 and 599 have no registered
// phrase and show the placeholder, and 302 is refused like any other status outside the range.
INSTANTIATE_TEST_SUITE_P(
    Statuses, DownloadStatus,
    ::testing::Values(
        StatusCase{"not found", 404, "Download request failed with status: 404 Not Found"},
        StatusCase{"server error", 500,
                   "Download request failed with status: 500 Internal Server Error"},
        StatusCase{"a redirect that was not followed", 302,
                   "Download request failed with status: 302 Found"},
        StatusCase{"not modified", 304, "Download request failed with status: 304 Not Modified"},
        StatusCase{"too many requests", 429,
                   "Download request failed with status: 429 Too Many Requests"},
        StatusCase{"just below", 199,
                   "Download request failed with status: 199 <unknown status code>"},
        StatusCase{"just above", 300, "Download request failed with status: 300 Multiple Choices"},
        StatusCase{"unregistered", 599,
                   "Download request failed with status: 599 <unknown status code>"}),
    testing::CaseName());

TEST_F(Download, ClientAndTransferErrorsArePassedOnAsTheClientGaveThem) {
  exchange.transportError = "Could not connect to server";
  auto refused = download();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Could not connect to server");

  // Without this reset the request would fail again before the body's error could be reached.
  exchange.transportError.reset();
  // The status is still 200, so this error appears when the body is read.
  exchange.body = makeError("the transfer stalled");
  auto stalled = download();
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().message, "the transfer stalled");

  // The body's error is still in place. Getting the client's text instead shows that creating the
  // client comes first.
  exchange.clientError = "the HTTP library could not start";
  auto noClient = download();
  ASSERT_FALSE(noClient.ok());
  EXPECT_EQ(noClient.error().message, "the HTTP library could not start");
}

// Each refusal is the verifier's own, for the package that arrived and the version announced.
struct RefusalCase {
  const char* name;
  // Kept apart from the served bytes, so that a row can sign one package and deliver another.
  std::string signedPackage;  // what the signature covers
  std::string served;         // what the server sends
  std::string comment;
  bool byOtherKey = false;
  bool requireSignedVersion = false;
  std::string expected;  // a part of the verifier's text

  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class DownloadRefusal : public Download, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DownloadRefusal, ReturnsTheVerifiersError) {
  const RefusalCase& c = GetParam();
  // The signature is made over signedPackage, while the server delivers served. In the tampered
  // row they differ by one added "!".
  update.signature =
      sign(c.signedPackage, c.comment, c.byOtherKey ? *testKeys().other : *testKeys().trusted);
  exchange.body = c.served;
  settings.requireSignedVersion = c.requireSignedVersion;
  auto package = download();
  ASSERT_FALSE(package.ok());
  // The verifier is run directly on the same inputs, and the download must return the same text.
  // The table therefore needs just a telling part of the message.
  const Status verifier = verifyUpdateSignature(
      bytesOf(c.served), update.signature, settings.pubkey, update.version, c.requireSignedVersion);
  ASSERT_FALSE(verifier.ok());
  EXPECT_EQ(package.error().message, verifier.error().message);
  EXPECT_NE(package.error().message.find(c.expected), std::string::npos) << package.error().message;
}

// In the first row bytes and version agree and the key alone is wrong. In the version row the
// signature is valid for 0.1.4 while SetUp announced 0.1.3. The last row's comment has no version
// field, which is refused here because the row requires one.
INSTANTIATE_TEST_SUITE_P(
    Signatures, DownloadRefusal,
    ::testing::Values(
        RefusalCase{"another key", kPackage, kPackage, "version:0.1.3", true, false,
                    "different key"},
        RefusalCase{"a tampered package", kPackage, kPackage + "!", "version:0.1.3", false, false,
                    ""},
        RefusalCase{"an empty body", kPackage, "", "version:0.1.3", false, false, ""},
        RefusalCase{"signed for another version", kPackage, kPackage, "timestamp:1\tversion:0.1.4",
                    false, false,
                    "The update was signed for version 0.1.4 but the update endpoint announced "
                    "version 0.1.3."},
        RefusalCase{"no signed version where one is required", kPackage, kPackage, "timestamp:1",
                    false, true, "does not specify the version it was signed for"}),
    testing::CaseName());

TEST_F(Download, AVersionWithALeadingVInTheSignatureIsTheSameVersion) {
  // "v0.1.3" is accepted for the announced "0.1.3", so versions are not compared as plain text.
  update.signature = sign(kPackage, "file:setup.exe\tversion:v0.1.3");
  auto package = download();
  ASSERT_TRUE(package.ok()) << package.error().message;
  EXPECT_EQ(*package, kPackage);
}

}  // namespace
}  // namespace corvelle::updater
