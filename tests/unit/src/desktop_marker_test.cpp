#include "src/desktop_marker.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/platform.h"

namespace corvelle {
namespace {

TEST(MarkerScript, IsByteExactForTheReleaseValues) {
  EXPECT_EQ(markerScript("windows", "0.1.2", "https://corvelle.app/app"),
            "window.__CORVELLE_DESKTOP__ = Object.freeze({platform: \"windows\", version: "
            "\"0.1.2\", appUrl: \"https://corvelle.app/app\"});");
}

TEST(MarkerScript, CarriesPreReleaseVersionsAsTheyAre) {
  EXPECT_EQ(markerScript("linux", "1.0.0-beta.1+build.7", "https://127.0.0.1:18443/app"),
            "window.__CORVELLE_DESKTOP__ = Object.freeze({platform: \"linux\", version: "
            "\"1.0.0-beta.1+build.7\", appUrl: \"https://127.0.0.1:18443/app\"});");
  EXPECT_EQ(windowTitle("1.0.0-beta.1"), "Corvelle 1.0.0-beta.1");
  EXPECT_EQ(windowTitle("0.1.2"), "Corvelle 0.1.2");
}

TEST(MarkerScript, NamesTheSystemEachPlatformRunsOn) {
  const std::pair<Platform, std::string_view> cases[] = {
      {Platform::gtk, "linux"},
      {Platform::win32, "windows"},
  };
  for (const auto& [platform, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(markerPlatform(platform), name);
    EXPECT_EQ(markerScript(markerPlatform(platform), "0.1.2", "https://corvelle.app/app"),
              "window.__CORVELLE_DESKTOP__ = Object.freeze({platform: \"" + std::string(name) +
                  "\", version: \"0.1.2\", appUrl: \"https://corvelle.app/app\"});");
  }
}

TEST(JsStringLiteral, EscapesWhatCouldEndTheLiteralOrTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\""},
      {"cr\r", "\"cr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f\x7f", "\"\\u001f\\u007f\""},
      {"\"); alert(1); (\"", "\"\\\"); alert(1); (\\\"\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& [value, literal] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(jsStringLiteral(value), literal);
    EXPECT_EQ(jsStringLiteral(value).find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace corvelle
