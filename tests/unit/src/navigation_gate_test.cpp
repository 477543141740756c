#include "src/navigation_gate.h"

#include <gtest/gtest.h>

#include "config/app_config.h"

namespace corvelle {
namespace {

class RecordingLauncher final : public BrowserLauncher {
 public:
  Status openUrl(const std::string& url) override {
    opened.push_back(url);
    if (fail) {
      return makeError("no handler");
    }
    return Status::success();
  }
  std::vector<std::string> opened;
  bool fail = false;
};

Url parsed(std::string_view text) {
  auto url = parseUrl(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? *url : *parseUrl("about:blank");
}

struct GateCase {
  std::string input;
  bool allowed;
  std::string launched;  // what the launcher receives when refused; empty: nothing
};

class GateTable : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateTable, AllowsOnlyTheServiceAndTheBuiltInPages) {
  const GateCase& c = GetParam();
  RecordingLauncher launcher;
  EXPECT_EQ(isAllowedUrl(parsed(c.input)), c.allowed);
  EXPECT_EQ(checkNavigation(parsed(c.input), &launcher), c.allowed);
  EXPECT_EQ(launcher.opened,
            c.launched.empty() ? std::vector<std::string>{} : std::vector{c.launched});
}

INSTANTIATE_TEST_SUITE_P(
    Urls, GateTable,
    ::testing::Values(
        GateCase{"https://corvelle.app/app", true, ""},
        GateCase{"https://www.corvelle.app/app", true, ""},
        GateCase{"https://corvelle.app:8443/app", true, ""},
        GateCase{"https://user:secret@corvelle.app/", true, ""},
        GateCase{"HTTPS://CORVELLE.APP/App", true, ""},
        GateCase{"https://corvelle.app/login?neon_auth_session_verifier=abc", true, ""},
        GateCase{"corvelle-shell://corvelle.localhost/index.html", true, ""},
        GateCase{"corvelle-shell:index.html", true, ""},
        GateCase{"corvelle-shell://anything/x", true, ""},
        GateCase{"http://corvelle.localhost/index.html", true, ""},
        GateCase{"https://corvelle.localhost:9000/", true, ""},
        GateCase{"http://corvelle.app/app", false, "http://corvelle.app/app"},
        GateCase{"https://corvelle.app./app", false, "https://corvelle.app./app"},
        GateCase{"https://evilcorvelle.app/", false, "https://evilcorvelle.app/"},
        GateCase{"https://corvelle.app.evil.com/", false, "https://corvelle.app.evil.com/"},
        GateCase{"https://www2.corvelle.app/", false, "https://www2.corvelle.app/"},
        GateCase{"https://api.corvelle.app/", false, "https://api.corvelle.app/"},
        GateCase{"https://www.www.corvelle.app/", false, "https://www.www.corvelle.app/"},
        GateCase{"https://example.com", false, "https://example.com/"},
        GateCase{"HTTP://Example.COM:80/a b", false, "http://example.com/a%20b"},
        GateCase{"mailto:someone@example.com", false, "mailto:someone@example.com"},
        GateCase{"tel:+15551234", false, "tel:+15551234"}, GateCase{"about:blank", false, ""},
        GateCase{"corvelle://auth?verifier=abc", false, "corvelle://auth?verifier=abc"},
        GateCase{"ftp://corvelle.app/", false, ""}, GateCase{"wss://corvelle.app/", false, ""},
        GateCase{"file:///etc/passwd", false, ""}, GateCase{"data:text/html,hi", false, ""},
        GateCase{"javascript:alert(1)", false, ""},
        // Schemes that reach local files, shares or other programs never go to the system.
        GateCase{"smb://fileserver/share/setup.exe", false, ""},
        GateCase{"FILE://localhost/home/user/.bashrc", false, ""},
        GateCase{"ssh://host", false, ""}, GateCase{"vnd.ms-excel:ofe|u|https://x/", false, ""},
        GateCase{"ms-settings:privacy", false, ""},
        GateCase{"application:org.gnome.Terminal.desktop", false, ""},
        GateCase{"corvelle-evil://auth?verifier=abc", false, ""},
        GateCase{"CORVELLE://auth?verifier=abc", false, "corvelle://auth?verifier=abc"},
        GateCase{"MAILTO:a@b.c", false, "mailto:a@b.c"},
        GateCase{"https://xn--corvelle-.app/", false, "https://xn--corvelle-.app/"},
        GateCase{"https://corvelle.app%2eevil.com/", false, "https://corvelle.app.evil.com/"}));

TEST(NavigationGate, RefusesEvenWhenTheLauncherFails) {
  RecordingLauncher launcher;
  launcher.fail = true;
  EXPECT_FALSE(checkNavigation(parsed("https://example.com/"), &launcher));
  EXPECT_EQ(launcher.opened.size(), 1u);
}

TEST(NavigationGate, RefusesWithoutALauncher) {
  EXPECT_FALSE(checkNavigation(parsed("https://example.com/"), nullptr));
  EXPECT_TRUE(checkNavigation(parsed("https://corvelle.app/app"), nullptr));
}

// A shell that serves the built-in files on its own scheme alone does not answer for the asset
// host over the web: an address there goes wherever that loopback name leads, so the gate treats
// it as any other site's; the asset scheme and the service stay allowed.
TEST(NavigationGate, TheAssetHostOverTheWebOnlyWhereTheShellServesIt) {
  EXPECT_EQ(assetHostOverWebFor("corvelle-shell://corvelle.localhost"),
            AssetHostOverWeb::notServed);
  EXPECT_EQ(assetHostOverWebFor("http://corvelle.localhost"), AssetHostOverWeb::servedByShell);
  EXPECT_EQ(assetHostOverWebFor("https://corvelle.localhost"), AssetHostOverWeb::servedByShell);
  EXPECT_EQ(assetHostOverWebFor("not an origin"), AssetHostOverWeb::notServed);
  const struct {
    const char* input;
    bool allowed;
    const char* launched;
  } cases[] = {
      {"http://corvelle.localhost:8081/", false, "http://corvelle.localhost:8081/"},
      {"https://corvelle.localhost/index.html", false, "https://corvelle.localhost/index.html"},
      {"http://CORVELLE.localhost./", false, "http://corvelle.localhost./"},
      {"corvelle-shell://corvelle.localhost/index.html", true, ""},
      {"https://corvelle.app/app", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    RecordingLauncher launcher;
    EXPECT_EQ(isAllowedUrl(parsed(c.input), AssetHostOverWeb::notServed), c.allowed);
    EXPECT_EQ(checkNavigation(parsed(c.input), &launcher, AssetHostOverWeb::notServed), c.allowed);
    EXPECT_EQ(launcher.opened, *c.launched == '\0' ? std::vector<std::string>{}
                                                   : std::vector<std::string>{c.launched});
    // Meant for another window, every web address goes to the system; the built-in page to none.
    RecordingLauncher newWindowLauncher;
    handleNewWindowRequest(parsed(c.input), &newWindowLauncher);
    EXPECT_EQ(newWindowLauncher.opened.empty(),
              std::string_view(c.input).starts_with("corvelle-shell:"));
  }
}

struct NewWindowCase {
  std::string input;
  std::string launched;  // by the launcher, or empty
};

class NewWindowTable : public ::testing::TestWithParam<NewWindowCase> {};

// What was meant for another window never replaces the page in the window: the service's own
// addresses go to the system's browser like any other web address.
TEST_P(NewWindowTable, NeverOpensASecondWindowNorReplacesThePage) {
  const NewWindowCase& c = GetParam();
  RecordingLauncher launcher;
  handleNewWindowRequest(parsed(c.input), &launcher);
  EXPECT_EQ(launcher.opened,
            c.launched.empty() ? std::vector<std::string>{} : std::vector{c.launched});
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NewWindowTable,
    ::testing::Values(
        NewWindowCase{"https://corvelle.app/app/book/1", "https://corvelle.app/app/book/1"},
        NewWindowCase{"https://www.corvelle.app/", "https://www.corvelle.app/"},
        NewWindowCase{"https://example.com/help", "https://example.com/help"},
        NewWindowCase{"http://corvelle.app/", "http://corvelle.app/"},
        NewWindowCase{"mailto:a@b.c", "mailto:a@b.c"}, NewWindowCase{"tel:123", "tel:123"},
        NewWindowCase{"corvelle://auth?verifier=x", "corvelle://auth?verifier=x"},
        // The built-in pages are the window's own; nothing else shows them.
        NewWindowCase{"corvelle-shell://corvelle.localhost/index.html", ""},
        NewWindowCase{"file:///etc/passwd", ""}, NewWindowCase{"smb://fileserver/share", ""},
        NewWindowCase{"about:blank", ""}, NewWindowCase{"javascript:alert(1)", ""}));

}  // namespace
}  // namespace corvelle
