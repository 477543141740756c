#include "platform/updater/check/update_check.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/unit/support/case_name.h"
#include "tests/unit/support/fake_http.h"

namespace corvelle::updater {
namespace {

// One endpoint's answer: no response at all, or a status with a body.
struct Answer {
  std::optional<std::string> transportError;
  int status = 200;
  std::string body;
  bool bodyFails = false;
};

// The answers in the order the requests come.
struct Exchange : testing::FakeHttp {
  std::deque<Answer> answers;

  Exchange() {
    answer = [this](const Url&) {
      const Answer next = answers.front();
      answers.pop_front();
      return testing::HttpAnswer{next.transportError, next.status,
                                 next.bodyFails ? Result<std::string>(makeError("cut short"))
                                                : Result<std::string>(next.body)};
    };
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
};

const std::string kNewer =
    R"({"version":"v0.1.3","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{)"
    R"("windows-x86_64":{"url":"https://cdn.example/plain.zip","signature":"plain"},)"
    R"("windows-x86_64-nsis":{"url":"https://cdn.example/setup.exe","signature":"nsis"}}})";
const std::string kSame =
    R"({"version":"0.1.2","url":"https://cdn.example/x.exe","signature":"s"})";
const std::string kOtherPlatformOlder =
    R"({"version":"0.0.1","platforms":{"darwin-aarch64":{"url":"https://cdn.example/m","signature":"s"}}})";
const std::string kDuplicate =
    R"({"version":"0.1.3","version":"0.1.4","url":"https://cdn.example/x.exe","signature":"s"})";

class UpdateCheckTest : public ::testing::Test {
 protected:
  Result<std::optional<PendingUpdate>> check(std::vector<std::string> endpoints,
                                             std::deque<Answer> answers) {
    exchange.answers = std::move(answers);
    settings.endpoints.clear();
    for (const auto& endpoint : endpoints) {
      settings.endpoints.push_back(*parseUrl(endpoint));
    }
    if (failClient) {
      exchange.clientError = "no client";
    }
    return checkForUpdate(settings, facts, exchange.factory());
  }

  UpdaterSettings settings;
  CheckFacts facts{*parseVersion("0.1.2"),    "windows", "x86_64", "nsis",
                   updaterUserAgent("0.1.2"), ""};
  Exchange exchange;
  bool failClient = false;
};

TEST_F(UpdateCheckTest, ANewerReleaseBecomesAPendingUpdateWithTheInstallerSpecificDownload) {
  auto result = check({"https://u.example/{{target}}/{{current_version}}"}, {{{}, 200, kNewer}});
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(result->has_value());
  const PendingUpdate& update = **result;
  EXPECT_EQ(update.version, "0.1.3");
  EXPECT_EQ(update.currentVersion, "0.1.2");
  EXPECT_EQ(update.downloadUrl.href(), "https://cdn.example/setup.exe");
  EXPECT_EQ(update.signature, "nsis");
  EXPECT_EQ(update.notes, "n");
  EXPECT_TRUE(update.date.has_value());
  EXPECT_EQ(update.target, "windows");
  EXPECT_EQ(update.rawManifest, kNewer);
  EXPECT_EQ(exchange.requested, std::vector<std::string>{"https://u.example/windows/0.1.2"});
  EXPECT_EQ(exchange.headers.at(0), (http::Headers{{"Accept", "application/json"}}));
  EXPECT_EQ(exchange.clients.at(0).userAgent, "corvelle-updater/0.1.2");
  EXPECT_FALSE(exchange.clients.at(0).acceptInvalidCerts);
}

TEST_F(UpdateCheckTest, TheVersionRuleDecides) {
  EXPECT_FALSE(check({"https://u.example/"}, {{{}, 200, kSame}})->has_value());
  facts.running = *parseVersion("0.1.3");
  EXPECT_FALSE(check({"https://u.example/"}, {{{}, 200, kNewer}})->has_value());
  settings.allowDowngrades = true;
  EXPECT_TRUE(check({"https://u.example/"}, {{{}, 200, kSame}})->has_value());
  // Build metadata counts: 0.1.2+1 is newer than 0.1.2.
  settings.allowDowngrades = false;
  facts.running = *parseVersion("0.1.2");
  const std::string build =
      R"({"version":"0.1.2+1","url":"https://cdn.example/x.exe","signature":"s"})";
  EXPECT_TRUE(check({"https://u.example/"}, {{{}, 200, build}})->has_value());
}

TEST_F(UpdateCheckTest, TheRunningVersionReachesTheEndpointEncoded) {
  facts.running = *parseVersion("0.1.2+build.7");
  (void)check({"https://u.example/check?v={{current_version}}&k={{bundle_type}}"}, {{{}, 204, ""}});
  EXPECT_EQ(exchange.requested.at(0), "https://u.example/check?v=0.1.2%2Bbuild.7&k=nsis");
}

struct LoopCase {
  const char* name;
  std::deque<Answer> answers;  // one per endpoint, in order
  std::size_t requests;        // how many endpoints were asked
  std::string outcome;         // "update", "none", or a part of the error
};

class EndpointLoop : public UpdateCheckTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(EndpointLoop, FollowsTheStatusRules) {
  const LoopCase& c = GetParam();
  auto result =
      check({"https://a.example/", "https://b.example/", "https://c.example/"}, c.answers);
  EXPECT_EQ(exchange.requested.size(), c.requests);
  if (c.outcome == "update") {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->has_value());
  } else if (c.outcome == "none") {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(result->has_value());
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find(c.outcome), std::string::npos) << result.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EndpointLoop,
    ::testing::Values(
        LoopCase{"204 ends at once, whatever came before",
                 {{"refused", 0, ""}, {{}, 204, ""}, {{}, 200, kNewer}},
                 2,
                 "none"},
        LoopCase{"statuses outside 200-299 move on",
                 {{{}, 404, ""}, {{}, 500, ""}, {{}, 200, kNewer}},
                 3,
                 "update"},
        LoopCase{"all outside 200-299",
                 {{{}, 404, ""}, {{}, 500, ""}, {{}, 301, ""}},
                 3,
                 "Could not fetch a valid release JSON from the remote"},
        LoopCase{"a transport error is remembered",
                 {{"connection refused", 0, ""}, {{}, 500, ""}, {{}, 503, ""}},
                 3,
                 "connection refused"},
        LoopCase{"a good manifest forgets earlier errors",
                 {{"connection refused", 0, ""}, {{}, 200, kDuplicate}, {{}, 200, kNewer}},
                 3,
                 "update"},
        LoopCase{"a manifest of the wrong shape is remembered",
                 {{{}, 200, kDuplicate}, {{}, 404, ""}, {{}, 404, ""}},
                 3,
                 "version"},
        LoopCase{"a body that is not JSON ends the check",
                 {{{}, 200, "<html>"}, {{}, 200, kNewer}, {{}, 200, kNewer}},
                 1,
                 "not JSON"},
        LoopCase{"a body cut short ends the check",
                 {{{}, 200, kNewer, true}, {{}, 200, kNewer}, {{}, 200, kNewer}},
                 1,
                 "cut short"},
        LoopCase{"no entry for this platform, even for an older release",
                 {{{}, 200, kOtherPlatformOlder}, {{}, 200, kNewer}, {{}, 200, kNewer}},
                 1,
                 "windows-x86_64-nsis, windows-x86_64"}),
    testing::CaseName());

TEST_F(UpdateCheckTest, NoBodyIsReadForStatusesThatDoNotCarryAManifest) {
  (void)check({"https://a.example/", "https://b.example/"}, {{{}, 404, ""}, {{}, 204, ""}});
  EXPECT_EQ(exchange.bodiesRead, (std::vector<bool>{false, false}));
}

TEST_F(UpdateCheckTest, AClientThatCannotBeMadeEndsTheCheck) {
  failClient = true;
  auto result = check({"https://a.example/"}, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "no client");
}

TEST_F(UpdateCheckTest, TheCertificateSwitchesAndATestBuildsCaReachTheClient) {
  settings.dangerousAcceptInvalidCerts = true;
  settings.dangerousAcceptInvalidHostnames = true;
  facts.extraCaPem = "-----BEGIN CERTIFICATE-----";
  (void)check({"https://a.example/"}, {{{}, 204, ""}});
  EXPECT_TRUE(exchange.clients.at(0).acceptInvalidCerts);
  EXPECT_TRUE(exchange.clients.at(0).acceptInvalidHostnames);
  EXPECT_EQ(exchange.clients.at(0).extraCaPem, "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(exchange.clients.at(0).maxBodyBytes, kMaxManifestBytes);
}

}  // namespace
}  // namespace corvelle::updater
