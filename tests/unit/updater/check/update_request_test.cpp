#include "platform/updater/check/update_request.h"

#include <gtest/gtest.h>

namespace corvelle::updater {
namespace {

TEST(PercentEncodeVersion, EncodesPlusControlsAndNonAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"0.1.2", "0.1.2"},
      {"1.0.0-beta.1", "1.0.0-beta.1"},
      {"0.1.2+build.5", "0.1.2%2Bbuild.5"},
      {"a\x01\x1F\x7F", "a%01%1F%7F"},
      {"\xC3\xA9", "%C3%A9"},
      {"%/?#", "%/?#"},
  };
  for (const auto& [version, encoded] : cases) {
    EXPECT_EQ(percentEncodeVersion(version), encoded) << version;
  }
}

TEST(RequestUrl, PutsTheVariablesInPlainAndEncodedMarkers) {
  const UrlVariables variables{"0.1.2+1", "linux", "x86_64", "unknown"};
  const std::pair<std::string, std::string> cases[] = {
      // Braces in a path are percent-encoded by the parser, braces in a query are not.
      {"https://u.example/{{target}}/{{arch}}/"
       "{{current_version}}?kind={{bundle_type}}&v={{current_version}}",
       "https://u.example/linux/x86_64/0.1.2%2B1?kind=unknown&v=0.1.2%2B1"},
      {"https://u.example/updates/desktop.json", "https://u.example/updates/desktop.json"},
      {"https://{{target}}.u.example/x", "https://linux.u.example/x"},
      {"https://u.example/{{target}}{{target}}/{{unknown}}",
       "https://u.example/linuxlinux/%7B%7Bunknown%7D%7D"},
  };
  for (const auto& [endpoint, expected] : cases) {
    auto parsed = parseUrl(endpoint);
    ASSERT_TRUE(parsed.ok()) << endpoint;
    auto url = requestUrl(*parsed, variables);
    ASSERT_TRUE(url.ok()) << endpoint;
    EXPECT_EQ(url->href(), expected);
  }
}

TEST(RequestUrl, AValueThatBreaksTheAddressIsAnError) {
  auto endpoint = parseUrl("https://u.example:{{arch}}/x");
  // A port cannot hold a marker; an endpoint that only parses with the marker in the host does.
  EXPECT_FALSE(endpoint.ok());
  auto host = parseUrl("https://{{arch}}.u.example/x");
  ASSERT_TRUE(host.ok());
  EXPECT_FALSE(requestUrl(*host, UrlVariables{"0.1.2", "linux", "x86 64", "unknown"}).ok());
}

TEST(PlatformKeys, TheInstallerSpecificKeyComesFirstWhenTheKindIsKnown) {
  EXPECT_EQ(platformKeys("windows", "x86_64", "nsis"),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platformKeys("linux", "x86_64", std::nullopt),
            std::vector<std::string>{"linux-x86_64"});
}

}  // namespace
}  // namespace corvelle::updater
