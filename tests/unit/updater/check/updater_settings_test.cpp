#include "platform/updater/check/updater_settings.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "tests/unit/support/case_name.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle::updater {
namespace {

using nlohmann::json;

const std::string kKey = "RWQ-example-key";

TEST(UpdaterSettings, TheProgramsOwnSectionReadsAsBuilt) {
  const AppConfig config = assembleAppConfig(std::make_shared<testing::FakeFolders>());
  auto settings = readUpdaterSettings(config.components.at("updater"));
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->endpoints[0].href(), std::string(serviceOrigin()) + "/updates/desktop.json");
  EXPECT_EQ(settings->pubkey.size(), 152u);
  ASSERT_TRUE(settings->windows.has_value());
  EXPECT_EQ(settings->installMode(), InstallMode::passive);
  EXPECT_TRUE(settings->windows->installerArgs.empty());
  EXPECT_FALSE(settings->dangerousInsecureTransportProtocol ||
               settings->dangerousAcceptInvalidCerts || settings->dangerousAcceptInvalidHostnames ||
               settings->requireSignedVersion || settings->allowDowngrades);
}

TEST(UpdaterSettings, EveryKeyIsReadInEitherForm) {
  for (const bool hyphenated : {false, true}) {
    SCOPED_TRACE(hyphenated ? "hyphenated" : "camel case");
    auto key = [&](std::string_view name) {
      return hyphenated ? hyphenatedKey(name) : std::string(name);
    };
    json section = {
        {"pubkey", kKey},
        {"endpoints", {"http://updates.example/a.json", "https://updates.example/b.json"}},
        {"windows", {{key("installMode"), "quiet"}, {key("installerArgs"), {"/D=C:\\x"}}}},
        {key("dangerousInsecureTransportProtocol"), true},
        {key("dangerousAcceptInvalidCerts"), true},
        {key("dangerousAcceptInvalidHostnames"), true},
        {key("requireSignedVersion"), true},
        {key("allowDowngrades"), true},
        {"somethingElse", {1, 2}},
    };
    auto settings = readUpdaterSettings(section);
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    EXPECT_EQ(settings->pubkey, kKey);
    ASSERT_EQ(settings->endpoints.size(), 2u);
    EXPECT_EQ(settings->endpoints[1].href(), "https://updates.example/b.json");
    EXPECT_EQ(settings->installMode(), InstallMode::quiet);
    EXPECT_EQ(settings->windows->installerArgs, std::vector<std::string>{"/D=C:\\x"});
    EXPECT_TRUE(settings->dangerousInsecureTransportProtocol &&
                settings->dangerousAcceptInvalidCerts &&
                settings->dangerousAcceptInvalidHostnames && settings->requireSignedVersion &&
                settings->allowDowngrades);
  }
}

TEST(UpdaterSettings, DefaultsWhenOnlyTheKeyIsGiven) {
  auto settings = readUpdaterSettings(json{{"pubkey", kKey}});
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_TRUE(settings->endpoints.empty());
  EXPECT_FALSE(settings->windows.has_value());
  EXPECT_EQ(settings->installMode(), InstallMode::passive);
  EXPECT_FALSE(settings->allowDowngrades);
  auto basic =
      readUpdaterSettings(json{{"pubkey", kKey}, {"windows", {{"installMode", "basicUi"}}}});
  ASSERT_TRUE(basic.ok());
  EXPECT_EQ(basic->installMode(), InstallMode::basicUi);
}

struct RefusedCase {
  const char* name;
  json section;
  std::string error;  // the whole text, or a part of it
};

class RefusedSettings : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettings, AreAStartUpFailureThatSaysWhy) {
  auto settings = readUpdaterSettings(GetParam().section);
  ASSERT_FALSE(settings.ok());
  EXPECT_NE(settings.error().message.find(GetParam().error), std::string::npos)
      << settings.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Sections, RefusedSettings,
    ::testing::Values(
        RefusedCase{"http endpoint",
                    {{"pubkey", kKey}, {"endpoints", {"https://a.example/", "http://b.example/"}}},
                    "The configured updater endpoint must use a secure protocol like `https`."},
        RefusedCase{"insecure allowed only when true",
                    {{"pubkey", kKey},
                     {"endpoints", {"ftp://a.example/"}},
                     {"dangerous-insecure-transport-protocol", false}},
                    "The configured updater endpoint must use a secure protocol like `https`."},
        RefusedCase{"no key", {{"endpoints", json::array()}}, "`pubkey` is missing"},
        RefusedCase{"key not text", {{"pubkey", 5}}, "`pubkey` must be a text"},
        RefusedCase{"not a record", json::array({"pubkey"}), "must be a record"},
        RefusedCase{"relative endpoint",
                    {{"pubkey", kKey}, {"endpoints", {"/updates.json"}}},
                    "is not an absolute URL"},
        RefusedCase{"endpoints not a list",
                    {{"pubkey", kKey}, {"endpoints", "https://a.example/"}},
                    "`endpoints` must be a list of texts"},
        RefusedCase{"unknown install mode",
                    {{"pubkey", kKey}, {"windows", {{"installMode", "Passive"}}}},
                    "`installMode` must be one of"},
        RefusedCase{"installer arguments not texts",
                    {{"pubkey", kKey}, {"windows", {{"installer-args", {1}}}}},
                    "`installerArgs` must be a list of texts"},
        RefusedCase{"flag not a boolean",
                    {{"pubkey", kKey}, {"allowDowngrades", "yes"}},
                    "`allowDowngrades` must be true or false"},
        RefusedCase{"both forms of a key",
                    {{"pubkey", kKey}, {"allowDowngrades", true}, {"allow-downgrades", false}},
                    "`allowDowngrades` is given twice, also as `allow-downgrades`"}),
    testing::CaseName());

}  // namespace
}  // namespace corvelle::updater
