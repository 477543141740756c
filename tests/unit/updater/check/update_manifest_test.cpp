#include "platform/updater/check/update_manifest.h"

#include <gtest/gtest.h>

#include "tests/unit/support/case_name.h"

namespace corvelle::updater {
namespace {

const std::string kFlat =
    R"({"version":"vv0.1.3","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",)"
    R"("url":"https://cdn.example/corvelle-0.1.3.exe","signature":"c2ln"})";

TEST(UpdateManifest, AFlatManifestServesEveryPlatform) {
  auto manifest = readUpdateManifest(kFlat);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_EQ(toString(manifest->version), "0.1.3");
  EXPECT_EQ(manifest->notes, "Fixes");
  ASSERT_TRUE(manifest->pubDate.has_value());
  EXPECT_EQ(manifest->pubDate->day, 1u);
  EXPECT_FALSE(manifest->platforms.has_value());
  for (const auto& keys : {std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"},
                           std::vector<std::string>{"linux-x86_64"}}) {
    auto download = findDownload(*manifest, keys);
    ASSERT_TRUE(download.ok());
    EXPECT_EQ(download->url.href(), "https://cdn.example/corvelle-0.1.3.exe");
    EXPECT_EQ(download->signature, "c2ln");
  }
}

TEST(UpdateManifest, PlatformsAreLookedUpInKeyOrderAndTheTopLevelIsThenIgnored) {
  auto manifest = readUpdateManifest(R"({"version":"1.0.0","url":"not a url",
      "platforms":{"windows-x86_64":{"url":"https://cdn.example/plain.zip","signature":"a"},
                   "windows-x86_64-nsis":{"url":"https://cdn.example/setup.exe","signature":"b"},
                   "darwin-aarch64":{"url":"https://cdn.example/mac.tar.gz","signature":"c"}}})");
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  const std::vector<std::string> nsis{"windows-x86_64-nsis", "windows-x86_64"};
  EXPECT_EQ(findDownload(*manifest, nsis)->signature, "b");
  const std::vector<std::string> unknownKind{"windows-x86_64"};
  EXPECT_EQ(findDownload(*manifest, unknownKind)->signature, "a");
  // Keys match exactly.
  const std::vector<std::string> other{"Windows-x86_64", "linux-x86_64"};
  auto missing = findDownload(*manifest, other);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("Windows-x86_64, linux-x86_64"), std::string::npos)
      << missing.error().message;
}

struct InvalidCase {
  const char* name;
  std::string body;
  std::string error;  // the whole text, or a part of it
};

class InvalidManifest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidManifest, IsRefusedWithItsReason) {
  auto manifest = readUpdateManifest(GetParam().body);
  ASSERT_FALSE(manifest.ok());
  EXPECT_NE(manifest.error().message.find(GetParam().error), std::string::npos)
      << manifest.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, InvalidManifest,
    ::testing::Values(
        InvalidCase{"no url", R"({"version":"1.0.0","signature":"s"})",
                    "the `url` field was not set on the updater response"},
        InvalidCase{"no signature", R"({"version":"1.0.0","url":"https://a.example/x"})",
                    "the `signature` field was not set on the updater response"},
        InvalidCase{"no version", R"({"url":"https://a.example/x","signature":"s"})", "`version`"},
        InvalidCase{"short version",
                    R"({"version":"1.0","url":"https://a.example/x","signature":"s"})",
                    "`version`"},
        InvalidCase{"version not text",
                    R"({"version":1,"url":"https://a.example/x","signature":"s"})", "`version`"},
        InvalidCase{
            "day.month.year date",
            R"({"version":"1.0.0","pub_date":"14.12.2026","url":"https://a.example/x","signature":"s"})",
            "`pub_date`"},
        InvalidCase{
            "duplicate key",
            R"({"version":"1.0.0","version":"2.0.0","url":"https://a.example/x","signature":"s"})",
            "version"},
        InvalidCase{"relative url", R"({"version":"1.0.0","url":"/x.exe","signature":"s"})",
                    "not an absolute URL"},
        InvalidCase{
            "platform entry without signature",
            R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a.example/x"}}})",
            "no `signature`"},
        InvalidCase{
            "platform entry with a bad url",
            R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"x","signature":"s"}}})",
            "not an absolute URL"},
        InvalidCase{"platforms not an object", R"({"version":"1.0.0","platforms":[]})",
                    "`platforms`"},
        InvalidCase{"notes not text",
                    R"({"version":"1.0.0","notes":7,"url":"https://a.example/x","signature":"s"})",
                    "`notes`"},
        InvalidCase{"not an object", R"(["1.0.0"])", "not a JSON object"},
        InvalidCase{"not JSON", "<html>", ""},
        InvalidCase{"something after the object", kFlat + "{}", ""}),
    testing::CaseName());

}  // namespace
}  // namespace corvelle::updater
