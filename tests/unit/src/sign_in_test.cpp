#include "src/sign_in.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "platform/link_scheme/link_handler.h"
#include "src/main_window.h"
#include "tests/unit/support/fake_backend.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle {
namespace {

using testing::FakeBackend;
using testing::FakeBackendState;
using testing::FakeWindow;

const std::string kTarget = "https://corvelle.app/login?neon_auth_session_verifier=";

// ---- which links carry a verifier ----

struct VerifierCase {
  std::string link;
  std::optional<std::string> verifier;
};

class SignInVerifier : public ::testing::TestWithParam<VerifierCase> {};

TEST_P(SignInVerifier, TakesTheFirstVerifierOfAnAuthLinkOrNothing) {
  const VerifierCase& c = GetParam();
  auto link = parseUrl(c.link);
  ASSERT_TRUE(link.ok()) << c.link;
  EXPECT_EQ(signInVerifier(*link), c.verifier) << c.link;
}

const std::string k200(200, 'a');

INSTANTIATE_TEST_SUITE_P(
    Links, SignInVerifier,
    ::testing::Values(
        VerifierCase{"corvelle://auth?verifier=abc", "abc"},
        VerifierCase{"corvelle://auth?verifier=A-z_09", "A-z_09"},
        // Path, fragment, user information, port and other pairs play no part.
        VerifierCase{"corvelle://auth/?state=1&verifier=abc#top", "abc"},
        VerifierCase{"corvelle://user:pw@auth:99/x?verifier=abc", "abc"},
        VerifierCase{"CORVELLE://auth?verifier=abc", "abc"},
        // The value is decoded before it is checked.
        VerifierCase{"corvelle://auth?verifier=a%2Db", "a-b"},
        VerifierCase{"corvelle://auth?ver%69fier=abc", "abc"},
        VerifierCase{"corvelle://auth?verifier=a+b", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=a%20b", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=a.b", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=a~b", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=a%26b", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=%C3%A9", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=%FF", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=abc%00", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=" + k200, k200},
        VerifierCase{"corvelle://auth?verifier=" + k200 + "a", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=", std::nullopt},
        VerifierCase{"corvelle://auth?verifier", std::nullopt},
        // The first verifier decides, even when a later one would qualify.
        VerifierCase{"corvelle://auth?verifier=bad.one&verifier=good", std::nullopt},
        VerifierCase{"corvelle://auth?verifier=first&verifier=second", "first"},
        VerifierCase{"corvelle://auth?&&verifier=abc&", "abc"},
        VerifierCase{"corvelle://auth?verifierx=abc", std::nullopt},
        VerifierCase{"corvelle://auth?Verifier=abc", std::nullopt},
        VerifierCase{"corvelle://auth", std::nullopt},
        VerifierCase{"corvelle://auth#verifier=abc", std::nullopt},
        // The host keeps its case under a scheme of its own, and must be exactly "auth".
        VerifierCase{"corvelle://AUTH?verifier=abc", std::nullopt},
        VerifierCase{"corvelle://auth.evil?verifier=abc", std::nullopt},
        VerifierCase{"corvelle:auth?verifier=abc", std::nullopt},
        VerifierCase{"corvelle:///auth?verifier=abc", std::nullopt},
        VerifierCase{"https://auth?verifier=abc", std::nullopt},
        VerifierCase{"corvelle-shell://auth?verifier=abc", std::nullopt}));

TEST(SignInTarget, InsertsTheVerifierAsItIs) {
  EXPECT_EQ(signInTarget("a-B_9"), kTarget + "a-B_9");
}

// ---- the hand-off in a running application ----

class NoRegistrar final : public link_scheme::SchemeRegistrar {
 public:
  explicit NoRegistrar(std::shared_ptr<std::vector<std::string>> calls)
      : calls_(std::move(calls)) {}
  Status registerScheme(std::string_view scheme) override {
    calls_->push_back("register " + std::string(scheme));
    return makeError("the desktop refused");
  }
  Result<bool> isRegistered(std::string_view) override { return false; }
  Status unregisterScheme(std::string_view) override { return Status::success(); }

 private:
  std::shared_ptr<std::vector<std::string>> calls_;
};

// Runs the program's set-up step in an application started with `arguments`, then `whileRunning`
// inside its loop, and closes the window.
class SignInHandOff : public ::testing::Test {
 protected:
  void run(std::vector<std::string> arguments, std::function<void(const shell::AppHandle&)> body) {
    shell::AppBuilder builder(std::make_unique<FakeBackend>(state));
    builder.addComponent(std::make_unique<link_scheme::LinkSchemeHandler>(
        std::make_unique<NoRegistrar>(registrarCalls)));
    builder.setup(setupApp);
    auto config = std::make_shared<const AppConfig>(
        assembleAppConfig(std::make_shared<testing::FakeFolders>()));
    auto app = builder.build(std::move(config), std::move(arguments));
    ASSERT_TRUE(app.ok()) << app.error().message;
    state->whileRunning = [&](shell::AppCore& core) {
      if (body) {
        body(core.handle());
      }
      if (auto window = core.findWindow(kMainWindowLabel)) {
        core.windowDestroyed(*window);
      }
    };
    auto status = app->run();
    ASSERT_TRUE(status.ok()) << status.error().message;
    state->windowAttributes.clear();
  }

  // Commands the main window received after the set-up step.
  std::vector<std::string> commands() const {
    return state->created.empty() ? std::vector<std::string>{} : state->created[0]->commands;
  }

  std::shared_ptr<FakeBackendState> state = std::make_shared<FakeBackendState>();
  std::shared_ptr<std::vector<std::string>> registrarCalls =
      std::make_shared<std::vector<std::string>>();
};

TEST_F(SignInHandOff, ALinkOnTheCommandLineIsActedOnOnceTheWindowExists) {
  run({"corvelle", "corvelle://auth/?x=1&verifier=a%2Db#f"}, nullptr);
  EXPECT_EQ(commands(),
            (std::vector<std::string>{"navigate " + kTarget + "a-b", "unminimize", "setFocus"}));
  // The schemes are registered first; the refusal is discarded.
  EXPECT_EQ(*registrarCalls, std::vector<std::string>{"register corvelle"});
}

TEST_F(SignInHandOff, CommandLinesWithoutExactlyOneLinkLeaveTheWindowAlone) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"corvelle"},
           {"corvelle", "corvelle://auth?verifier=abc", "--extra"},
           {"corvelle", "--flag"},
           {"corvelle", "https://corvelle.app/login?neon_auth_session_verifier=abc"},
           {"corvelle", "corvelle://AUTH?verifier=abc"}}) {
    state = std::make_shared<FakeBackendState>();
    run(arguments, nullptr);
    EXPECT_EQ(commands(), std::vector<std::string>{}) << arguments.back();
  }
}

TEST_F(SignInHandOff, ASecondStartWithALinkNavigatesAndComesToTheFront) {
  run({"corvelle"}, [](const shell::AppHandle& app) {
    onSecondLaunch(app, {"/opt/corvelle", "corvelle://auth?verifier=xyz"}, "/home/user");
  });
  // Through the notice: navigate and come forward; then the second start itself comes forward.
  EXPECT_EQ(commands(), (std::vector<std::string>{"navigate " + kTarget + "xyz", "unminimize",
                                                  "setFocus", "unminimize", "setFocus"}));
}

TEST_F(SignInHandOff, ASecondStartWithoutALinkOnlyComesToTheFront) {
  run({"corvelle"}, [](const shell::AppHandle& app) {
    onSecondLaunch(app, {"/opt/corvelle"}, "");
    onSecondLaunch(app, {}, "");
    // An argument with "|" in it arrives split: no single link.
    onSecondLaunch(app, {"/opt/corvelle", "corvelle://auth?verifier=a", "b"}, "");
  });
  EXPECT_EQ(commands(), (std::vector<std::string>{"unminimize", "setFocus", "unminimize",
                                                  "setFocus", "unminimize", "setFocus"}));
}

TEST_F(SignInHandOff, LinksAreHandledOneByOneAndFailuresSkipOnlyTheirStep) {
  run({"corvelle"}, [&](const shell::AppHandle& app) {
    state->created[0]->failing = {"navigate", "unminimize"};
    const std::vector<Url> links{*parseUrl("corvelle://auth?verifier=one"),
                                 *parseUrl("mailto:a@b.c"),
                                 *parseUrl("corvelle://auth?verifier=two")};
    handleSignInLinks(app, links);
  });
  EXPECT_EQ(commands(),
            (std::vector<std::string>{"navigate " + kTarget + "one", "unminimize", "setFocus",
                                      "navigate " + kTarget + "two", "unminimize", "setFocus"}));
}

TEST_F(SignInHandOff, WithoutAMainWindowLinksAreIgnored) {
  run({"corvelle"}, [&](const shell::AppHandle& app) {
    auto window = app.findWindow(kMainWindowLabel);
    app.core().windowDestroyed(*window);
    const std::vector<Url> links{*parseUrl("corvelle://auth?verifier=one")};
    handleSignInLinks(app, links);
    onSecondLaunch(app, {"corvelle", "corvelle://auth?verifier=two"}, "");
  });
  EXPECT_EQ(commands(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvelle
