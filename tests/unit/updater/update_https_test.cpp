// The update check and the download over HTTPS with the real libsoup client, against a local
// update server (update_server.py) that keeps a log of what it received. Its certificate comes from
// a CA made for the run, which reaches the client the way a test build's CA does.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/base/base64.h"
#include "platform/http/gtk/soup_http_client.h"
#include "platform/updater/check/update_check.h"
#include "platform/updater/download.h"
#include "tests/unit/http/local_server.h"
#include "tests/unit/support/case_name.h"
#include "tests/unit/support/minisign_tool.h"

namespace corvelle::updater {
namespace {

using Server = test::LocalHttpsServer;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(
    new Server(CORVELLE_SOURCE_DIR "/tests/unit/updater/update_server.py"));

// A transfer slower than this for this long has stalled; the program waits a minute. The speed is
// an average over the last seconds, so a limit well above the stalled server's few bytes trips
// after the given seconds rather than after that average has decayed.
constexpr long kStallBytesPerSecond = 1000;
constexpr long kStallSeconds = 2;

std::string origin(const std::string& host = "localhost") {
  return "https://" + host + ":" + std::to_string(Server::port);
}

// The requests the server received under `tag`, in order.
nlohmann::json requestsUnder(const std::string& tag) {
  http::ClientSettings settings;
  settings.extraCaPem = Server::caPem;
  settings.maxBodyBytes = 1024 * 1024;
  auto client = http::makeSoupHttpClient(settings);
  EXPECT_TRUE(client.ok());
  auto response = (*client)->get(*parseUrl(origin() + "/log/" + tag), {}, [](int) { return true; });
  EXPECT_TRUE(response.ok() && response->body.ok());
  return nlohmann::json::parse(response.ok() ? response->body.valueOr("[]") : "[]");
}

// The program's client, with the stall limit shortened so that a stalled server fails the test in
// seconds.
Result<std::unique_ptr<http::HttpClient>> quickClient(const http::ClientSettings& settings) {
  http::ClientSettings quick = settings;
  quick.lowSpeedBytes = kStallBytesPerSecond;
  quick.lowSpeedSeconds = kStallSeconds;
  return http::makeSoupHttpClient(quick);
}

// Manifests served from files; their download addresses are never fetched by the check.
const std::string kOnlyArchKey =
    R"({"version":"0.1.3","platforms":{)"
    R"("windows-x86_64":{"url":"https://cdn.example/plain.exe","signature":"s"}}})";
const std::string kBothKeys =
    R"({"version":"v0.1.3","platforms":{)"
    R"("windows-x86_64":{"url":"https://cdn.example/plain.exe","signature":"plain"},)"
    R"("windows-x86_64-nsis":{"url":"https://cdn.example/setup.exe","signature":"nsis"}}})";
const std::string kFlat =
    R"({"version":"0.2.0","url":"https://cdn.example/flat.exe","signature":"s"})";
const std::string kOtherPlatformOlder =
    R"({"version":"0.0.1","platforms":{"linux-x86_64":{"url":"https://cdn.example/l","signature":"s"}}})";

void writeServed(const std::string& name, std::string_view content) {
  test::writeFile(Server::folder / name, content);
}

class HttpsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    writeServed("arch.json", kOnlyArchKey);
    writeServed("both.json", kBothKeys);
    writeServed("flat.json", kFlat);
    writeServed("other-older.json", kOtherPlatformOlder);
    writeServed("not-json.json", R"({"version":"0.1.3",)");
    facts.extraCaPem = Server::caPem;
  }

  // The test's own tag in the server's paths, so that its log holds its own requests only.
  static std::string tag() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
  }

  // Paths ("/file/x.json") under the test's tag on the server; a full address stays as it is.
  Result<std::optional<PendingUpdate>> check(const std::vector<std::string>& endpoints) {
    settings.endpoints.clear();
    for (const auto& endpoint : endpoints) {
      const std::string address =
          endpoint.starts_with("https:") ? endpoint : origin() + "/" + tag() + endpoint;
      settings.endpoints.push_back(*parseUrl(address));
    }
    return checkForUpdate(settings, facts, quickClient);
  }

  UpdaterSettings settings;
  CheckFacts facts{*parseVersion("0.1.2"),    "windows", "x86_64", "nsis",
                   updaterUserAgent("0.1.2"), ""};
};

struct HttpsCheckCase {
  const char* name;
  std::vector<std::string> endpoints;
  std::size_t requests;  // how many the server received
  std::string outcome;   // "none", the download address of the update, or a part of the error

  // Failures name the case rather than dump its bytes.
  friend void PrintTo(const HttpsCheckCase& c, std::ostream* out) { *out << c.name; }
};

class HttpsCheckRules : public HttpsCheck, public ::testing::WithParamInterface<HttpsCheckCase> {};

TEST_P(HttpsCheckRules, FollowTheEndpointRules) {
  const HttpsCheckCase& c = GetParam();
  std::vector<std::string> endpoints;
  for (std::string endpoint : c.endpoints) {
    // "OTHER-NAME" stands for this server under a name its certificate does not have: a TLS
    // failure before any request.
    if (endpoint.starts_with("OTHER-NAME")) {
      endpoint = origin("127.0.0.2") + "/" + tag() + endpoint.substr(10);
    }
    endpoints.push_back(endpoint);
  }
  const auto started = std::chrono::steady_clock::now();
  auto result = check(endpoints);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(requestsUnder(tag()).size(), c.requests);
  if (c.outcome == "none") {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(result->has_value());
  } else if (c.outcome.starts_with("https://")) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->downloadUrl.href(), c.outcome);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find(c.outcome), std::string::npos) << result.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, HttpsCheckRules,
    ::testing::Values(
        HttpsCheckCase{"204 after an earlier endpoint failed",
                       {"OTHER-NAME/file/arch.json", "/status/204", "/file/arch.json"},
                       1,
                       "none"},
        HttpsCheckCase{"404 then a good manifest",
                       {"/status/404", "/file/arch.json"},
                       2,
                       "https://cdn.example/plain.exe"},
        HttpsCheckCase{"500 from the only endpoint",
                       {"/status/500"},
                       1,
                       "Could not fetch a valid release JSON from the remote"},
        HttpsCheckCase{"a body that is not JSON ends the check",
                       {"/file/not-json.json", "/file/arch.json"},
                       1,
                       "not JSON"},
        HttpsCheckCase{"no entry for this platform, even for an older release",
                       {"/file/other-older.json", "/file/arch.json"},
                       1,
                       "windows-x86_64-nsis, windows-x86_64"},
        HttpsCheckCase{"a flat manifest serves every platform",
                       {"/file/flat.json"},
                       1,
                       "https://cdn.example/flat.exe"},
        HttpsCheckCase{"the installer's own key wins",
                       {"/file/both.json"},
                       1,
                       "https://cdn.example/setup.exe"},
        HttpsCheckCase{"a server that stalls mid-body",
                       {"/stall", "/file/arch.json"},
                       1,
                       "the transfer stalled"},
        HttpsCheckCase{"a manifest over the cap",
                       {"/bytes/" + std::to_string(kMaxManifestBytes + 1), "/file/arch.json"},
                       1,
                       "larger than 4194304 bytes"}),
    testing::CaseName());

TEST_F(HttpsCheck, TheServerReceivesTheVersionTheHeadersAndTheUserAgent) {
  facts.running = *parseVersion("0.1.2+build.7");
  facts.userAgent = updaterUserAgent("0.1.2+build.7");
  auto result = check({"/status/204/{{current_version}}?v={{current_version}}&k={{bundle_type}}"});
  ASSERT_TRUE(result.ok()) << result.error().message;
  const auto requests = requestsUnder(tag());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"],
            "/" + tag() + "/status/204/0.1.2%2Bbuild.7?v=0.1.2%2Bbuild.7&k=nsis");
  EXPECT_EQ(requests[0]["accept"], "application/json");
  EXPECT_EQ(requests[0]["user_agent"], "corvelle-updater/0.1.2+build.7");
}

TEST_F(HttpsCheck, WithoutTheTestCaTheCheckFailsOnTheCertificate) {
  facts.extraCaPem.clear();
  auto result = check({"/file/arch.json"});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(requestsUnder(tag()).empty());
}

class HttpsDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::testKeys().trusted.ok()) << test::testKeys().trusted.error().message;
    UpdaterSettings updater;
    updater.pubkey = encodeBase64(test::testKeys().trusted->publicKeyFile());
    CheckFacts facts{*parseVersion("0.1.2"),    "windows",    "x86_64", "nsis",
                     updaterUserAgent("0.1.2"), Server::caPem};
    settings = downloadSettings(updater, facts);
    settings.client.lowSpeedBytes = kStallBytesPerSecond;
    settings.client.lowSpeedSeconds = kStallSeconds;
    update.version = "0.1.3";
  }

  static std::string tag() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  Result<std::string> download(const std::string& path) {
    update.downloadUrl = *parseUrl(origin() + "/" + tag() + path);
    return downloadUpdate(update, settings, http::makeSoupHttpClient);
  }

  DownloadSettings settings;
  PendingUpdate update;
};

TEST_F(HttpsDownload, ASignedPackageArrivesWhole) {
  // Every byte value, many times over: larger than one network read, and binary throughout.
  std::string package;
  for (int round = 0; round < 1200; ++round) {
    for (int byte = 0; byte < 256; ++byte) {
      package.push_back(static_cast<char>((byte * 7 + round) & 0xff));
    }
  }
  writeServed("package.bin", package);
  auto signatureFile =
      test::testKeys().trusted->sign(package, "timestamp:1\tfile:package.bin\tversion:0.1.3");
  ASSERT_TRUE(signatureFile.ok()) << signatureFile.error().message;
  // The release tool's signatures are prehashed ("ED"), as the program expects by default.
  const auto lines = test::linesOf(*signatureFile);
  ASSERT_GE(lines.size(), 2u);
  const auto signatureBytes = decodeBase64(lines[1]);
  ASSERT_TRUE(signatureBytes.ok() && signatureBytes->size() > 2);
  EXPECT_EQ(std::string(signatureBytes->begin(), signatureBytes->begin() + 2), "ED");
  update.signature = encodeBase64(*signatureFile);

  auto downloaded = download("/file/package.bin");
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message;
  EXPECT_TRUE(*downloaded == package) << "the bytes differ";
  const auto requests = requestsUnder(tag());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["accept"], "application/octet-stream");
  EXPECT_EQ(requests[0]["user_agent"], "corvelle-updater/0.1.2");
}

TEST_F(HttpsDownload, APackageSignedByAnotherKeyIsRefusedAfterArriving) {
  ASSERT_TRUE(test::testKeys().other.ok());
  writeServed("other.bin", "MZ other");
  auto signatureFile = test::testKeys().other->sign("MZ other", "version:0.1.3");
  ASSERT_TRUE(signatureFile.ok()) << signatureFile.error().message;
  update.signature = encodeBase64(*signatureFile);
  auto downloaded = download("/file/other.bin");
  ASSERT_FALSE(downloaded.ok());
  EXPECT_NE(downloaded.error().message.find("different key"), std::string::npos)
      << downloaded.error().message;
}

TEST_F(HttpsDownload, NotFoundFailsWithTheStatusText) {
  auto downloaded = download("/status/404");
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error().message, "Download request failed with status: 404 Not Found");
  EXPECT_EQ(requestsUnder(tag()).size(), 1u);
}

TEST_F(HttpsDownload, AStalledDownloadFails) {
  const auto started = std::chrono::steady_clock::now();
  auto downloaded = download("/stall");
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error().message, "the transfer stalled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace corvelle::updater
