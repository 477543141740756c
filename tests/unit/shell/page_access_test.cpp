#include "platform/shell/page_access.h"

#include <gtest/gtest.h>

#include "config/permissions.h"
#include "platform/base/url.h"

namespace corvelle::shell {
namespace {

struct AccessCase {
  std::string wireName;
  std::string window;
  std::string page;
  bool granted;
};

class ProgramGrants : public ::testing::TestWithParam<AccessCase> {};

TEST_P(ProgramGrants, OnlyTheStartPageInMainGetsTheCoreQueries) {
  const AccessCase& c = GetParam();
  PageAccess access(programPermissions(), "corvelle-shell", "corvelle.localhost");
  auto page = parseUrl(c.page);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(access.checkPageAccess(c.wireName, c.window, c.window, *page), c.granted);
}

const char* kStart = "corvelle-shell://corvelle.localhost/index.html";
const char* kService = "https://corvelle.app/app";

INSTANTIATE_TEST_SUITE_P(
    Requests, ProgramGrants,
    ::testing::Values(
        AccessCase{"window|inner_size", "main", kStart, true},
        AccessCase{"window|is_maximized", "main", kStart, true},
        AccessCase{"window|outer_position", "main", kStart, true},
        AccessCase{"window|monitors", "main", kStart, true},
        AccessCase{"window|title", "main", kStart, true},
        AccessCase{"app|version", "main", kStart, true},
        AccessCase{"app|name", "main", "corvelle-shell://corvelle.localhost/other?x#y", true},
        AccessCase{"window|set_title", "main", kStart, false},
        AccessCase{"window|close", "main", kStart, false},
        AccessCase{"window|set_size", "main", kStart, false},
        AccessCase{"browser-launcher|open_url", "main", kStart, false},
        AccessCase{"dialog|message", "main", kStart, false},
        AccessCase{"deep-link|get_current", "main", kStart, false},
        AccessCase{"updater|check", "main", kStart, false},
        AccessCase{"window-state|filename", "main", kStart, false},
        AccessCase{"window|nonexistent", "main", kStart, false},
        AccessCase{"", "main", kStart, false},
        AccessCase{"window|inner_size", "other", kStart, false},
        AccessCase{"window|inner_size", "main2", kStart, false},
        AccessCase{"window|inner_size", "", kStart, false},
        AccessCase{"window|inner_size", "main", kService, false},
        AccessCase{"app|version", "main", kService, false},
        AccessCase{"window|inner_size", "main", "https://www.corvelle.app/app", false},
        AccessCase{"window|inner_size", "main", "https://example.com/", false},
        AccessCase{"window|inner_size", "main", "http://corvelle.localhost/index.html", false},
        AccessCase{"window|inner_size", "main", "corvelle-shell://evil.example/index.html", false},
        AccessCase{"window|inner_size", "main", "about:blank", false}));

TEST(PageAccess, DeniedPermissionsWinOverGrantedSets) {
  PermissionCatalogue catalogue = programPermissions();
  catalogue.records[0].denied = {"core:window:allow-title"};
  PageAccess access(catalogue, "corvelle-shell", "corvelle.localhost");
  auto page = parseUrl(kStart);
  EXPECT_FALSE(access.checkPageAccess("window|title", "main", "main", *page));
  EXPECT_TRUE(access.checkPageAccess("window|inner_size", "main", "main", *page));
}

TEST(PageAccess, RemoteRecordsMatchOnlyRemotePagesByPattern) {
  PermissionCatalogue catalogue = programPermissions();
  catalogue.records[0].local = false;
  catalogue.records[0].remoteUrls = {"https://corvelle.app/*"};
  PageAccess access(catalogue, "corvelle-shell", "corvelle.localhost");
  EXPECT_TRUE(
      access.checkPageAccess("app|name", "main", "", *parseUrl("https://corvelle.app/app")));
  EXPECT_FALSE(access.checkPageAccess("app|name", "main", "", *parseUrl("https://example.com/")));
  EXPECT_FALSE(access.checkPageAccess("app|name", "main", "", *parseUrl(kStart)));
}

TEST(PageAccess, WebViewPatternsAlsoMatch) {
  PermissionCatalogue catalogue = programPermissions();
  catalogue.records[0].windows = {};
  catalogue.records[0].webviews = {"view-*"};
  PageAccess access(catalogue, "corvelle-shell", "corvelle.localhost");
  EXPECT_TRUE(access.checkPageAccess("app|name", "any", "view-1", *parseUrl(kStart)));
  EXPECT_FALSE(access.checkPageAccess("app|name", "any", "main", *parseUrl(kStart)));
}

TEST(FailureTexts, AreExact) {
  EXPECT_EQ(refusalText("window|inner_size"), "Command window|inner_size not allowed by ACL");
  EXPECT_EQ(notFoundText("window|fly"), "Command window|fly not found");
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"*ain*", "main", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"", "", true},
      {"", "x", false},
      {"**", "x", true},
      {"*a", "bbbbbbbbbbbba", true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(globMatch(c.pattern, c.text), c.match);
  }
}

}  // namespace
}  // namespace corvelle::shell
