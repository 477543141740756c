/*
 * Checks the path of a link into the program: picked from a command line, stored by the handler,
 * and passed to subscribers as a JSON notice. Two tables of cases drive the command-line search
 * and the notice decoder without an application. The handler tests build a real App on a fake
 * backend, with a registrar that logs its calls as text instead of touching the desktop. There,
 * start() must come first, since it fills the handler and registrar pointers, and both objects
 * belong to the application it builds.
 */
#include "platform/link_scheme/link_handler.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "platform/shell/app.h"
#include "tests/unit/support/fake_backend.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle::link_scheme {
namespace {

const std::vector<std::string> kSchemes{"corvelle"};

// ---- which command lines carry a link ----

struct LaunchCase {
  std::vector<std::string> arguments;
  std::optional<std::string> link;  // its serialised form
};

class FindLaunchLink : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(FindLaunchLink, OnlyTheOneArgumentAfterTheProgramPathCounts) {
  const LaunchCase& c = GetParam();
  auto link = findLaunchLink(c.arguments, kSchemes);
  // Stops unless both sides agree on whether there is a link, so the expected value can be
  // dereferenced below.
  ASSERT_EQ(link.has_value(), c.link.has_value());
  if (link) {
    EXPECT_EQ(link->href(), *c.link);
  }
}

// The expected text is the parsed URL's own form: the scheme is lowered, the host keeps its
// capitals, and outer blanks are gone. Exactly two arguments are needed, so an extra option or a
// second link means no link. "corvelle-shell" shows that the whole scheme is compared, not its
// beginning.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, FindLaunchLink,
    ::testing::Values(
        LaunchCase{{"corvelle", "corvelle://auth?verifier=abc"}, "corvelle://auth?verifier=abc"},
        LaunchCase{{"corvelle", "CorVelle://AUTH/x?verifier=abc"},
                   "corvelle://AUTH/x?verifier=abc"},
        // Any link of the scheme is stored; the sign-in hand-off decides what it means.
        LaunchCase{{"corvelle", "corvelle:whatever"}, "corvelle:whatever"},
        LaunchCase{{"corvelle", " corvelle://auth?verifier=abc "}, "corvelle://auth?verifier=abc"},
        LaunchCase{{}, std::nullopt}, LaunchCase{{"corvelle"}, std::nullopt},
        LaunchCase{{"corvelle", "corvelle://auth?verifier=abc", "--new-window"}, std::nullopt},
        LaunchCase{{"corvelle", "corvelle://a", "corvelle://b"}, std::nullopt},
        LaunchCase{{"corvelle", "https://corvelle.app/app"}, std::nullopt},
        LaunchCase{{"corvelle", "corvelle-shell://corvelle.localhost/"}, std::nullopt},
        LaunchCase{{"corvelle", "corvelle"}, std::nullopt},
        LaunchCase{{"corvelle", "corvelle//auth"}, std::nullopt},
        LaunchCase{{"corvelle", "http://[::1"}, std::nullopt},
        LaunchCase{{"corvelle", ""}, std::nullopt}));

// ---- notices ----

struct NoticeCase {
  std::string notice;
  bool decodes;
};

class DecodeLinkNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(DecodeLinkNotice, AcceptsOnlyAShortListOfAddresses) {
  EXPECT_EQ(decodeLinkNotice(GetParam().notice).ok(), GetParam().decodes) << GetParam().notice;
}

std::string manyLinks(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    // One operand has to be a std::string, because two C strings cannot be joined with a plus
    // sign.
    text += (i == 0 ? "" : ",") + std::string("\"corvelle://auth\"");
  }
  return text + "]";
}

// The limit is 64 links, inclusive, and an empty array is valid. The text must be a single array
// of strings that parse as URLs, so a nested array, a number or a second JSON value after the
// first is refused.
INSTANTIATE_TEST_SUITE_P(Notices, DecodeLinkNotice,
                         ::testing::Values(NoticeCase{R"(["corvelle://auth?verifier=a"])", true},
                                           NoticeCase{"[]", true}, NoticeCase{manyLinks(64), true},
                                           NoticeCase{manyLinks(65), false}, NoticeCase{"", false},
                                           NoticeCase{"corvelle://auth", false},
                                           NoticeCase{R"({"url":"corvelle://auth"})", false},
                                           NoticeCase{R"("corvelle://auth")", false},
                                           NoticeCase{"[1]", false},
                                           NoticeCase{R"([["corvelle://auth"]])", false},
                                           NoticeCase{R"(["not a url"])", false},
                                           NoticeCase{R"(["corvelle://auth"] [])", false}));

TEST(LinkNotice, RoundTripsItsLinks) {
  // The escapes matter: %2D stands for a plain hyphen, and the second value is one four-byte UTF-8
  // character. Both must come back in their escaped form.
  const std::vector<Url> links{*parseUrl("corvelle://auth?verifier=a%2Db&x=%F0%9F%98%80"),
                               *parseUrl("corvelle://auth?verifier=b")};
  auto decoded = decodeLinkNotice(encodeLinkNotice(links));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0].href(), links[0].href());
  EXPECT_EQ((*decoded)[1].href(), links[1].href());
}

// ---- the handler in an application ----

class RecordingRegistrar final : public SchemeRegistrar {
 public:
  std::vector<std::string> calls;
  std::set<std::string> refused;

  Status registerScheme(std::string_view scheme) override { return answer("register", scheme); }
  // The answer is fixed and does not depend on earlier register or unregister calls.
  Result<bool> isRegistered(std::string_view scheme) override {
    calls.push_back("is_registered " + std::string(scheme));
    return scheme == "corvelle";
  }
  Status unregisterScheme(std::string_view scheme) override { return answer("unregister", scheme); }

 private:
  Status answer(const std::string& what, std::string_view scheme) {
    // Logged before the refusal is decided, so a refused call also appears in calls.
    calls.push_back(what + " " + std::string(scheme));
    // The set compares std::string keys, so the view has to be converted for the lookup.
    if (refused.contains(std::string(scheme))) {
      return makeError("refused");
    }
    return Status::success();
  }
};

class LinkHandlerTest : public ::testing::Test {
 protected:
  // Starts an application whose only component is the handler, with `arguments` and the given
  // link schemes in its configuration.
  void start(std::vector<std::string> arguments, std::vector<std::string> schemes = {"corvelle"}) {
    auto owned = std::make_unique<RecordingRegistrar>();
    // The raw pointers are taken before ownership moves on: the registrar to the handler, the
    // handler to the builder and then the application. They are valid only while app lives.
    registrar = owned.get();
    auto component = std::make_unique<LinkSchemeHandler>(std::move(owned));
    handler = component.get();
    shell::AppBuilder builder(std::make_unique<testing::FakeBackend>(state));
    builder.addComponent(std::move(component));
    auto record = assembleAppConfig(std::make_shared<testing::FakeFolders>());
    // The doubled braces make JSON objects: by default {"desktop": {"schemes": ["corvelle"]}}.
    // With single braces a name and its value would become a two-element array.
    record.components["deep-link"] = {{"desktop", {{"schemes", schemes}}}};
    // The start-up link is picked up from these arguments during the build, so tests can read it
    // as soon as start() returns.
    auto built =
        builder.build(std::make_shared<const AppConfig>(std::move(record)), std::move(arguments));
    ASSERT_TRUE(built.ok()) << built.error().message;
    app.emplace(std::move(*built));
  }

  std::vector<std::string> current() const {
    std::vector<std::string> result;
    auto links = handler->currentLinks();
    EXPECT_TRUE(links.ok());
    // A failed read is reported above and then treated as an empty list, so the test goes on.
    for (const Url& link : links.valueOr(std::vector<Url>{})) {
      result.push_back(link.href());
    }
    return result;
  }

  std::shared_ptr<testing::FakeBackendState> state = std::make_shared<testing::FakeBackendState>();
  std::optional<shell::App> app;
  LinkSchemeHandler* handler = nullptr;
  RecordingRegistrar* registrar = nullptr;
};

TEST_F(LinkHandlerTest, StoresTheStartUpLinkForTheSetUpStepToRead) {
  start({"corvelle", "corvelle://auth?verifier=abc"});
  EXPECT_EQ(current(), std::vector<std::string>{"corvelle://auth?verifier=abc"});
  // Reading leaves the stored link in place.
  EXPECT_EQ(current(), std::vector<std::string>{"corvelle://auth?verifier=abc"});
}

TEST_F(LinkHandlerTest, EachNewLinkReplacesTheStoredOneAndReachesEverySubscriber) {
  start({"corvelle"});
  EXPECT_EQ(current(), std::vector<std::string>{});
  std::vector<std::string> first;
  std::vector<std::string> second;
  handler->subscribe([&](std::string_view notice) { first.emplace_back(notice); });
  // Reading from inside the callback requires the handler to store a link before it notifies, and
  // not to hold a lock that currentLinks() would wait for.
  handler->subscribe([&](std::string_view notice) {
    // A listener may read the stored link while it is told about it.
    second.push_back(current().at(0));
    second.emplace_back(notice);
  });

  EXPECT_TRUE(handler->extractLaunchLink(
      std::vector<std::string>{"/opt/corvelle", "corvelle://auth?verifier=one"}));
  // A launch without a link returns false, tells no subscriber and leaves the stored link alone,
  // which is why only two notices are expected below.
  EXPECT_FALSE(handler->extractLaunchLink(std::vector<std::string>{"/opt/corvelle"}));
  EXPECT_TRUE(handler->extractLaunchLink(
      std::vector<std::string>{"/opt/corvelle", "corvelle://auth?verifier=two"}));

  EXPECT_EQ(current(), std::vector<std::string>{"corvelle://auth?verifier=two"});
  EXPECT_EQ(first, (std::vector<std::string>{R"(["corvelle://auth?verifier=one"])",
                                             R"(["corvelle://auth?verifier=two"])"}));
  // Two notices, each adding the stored link and then the notice text, make four entries.
  EXPECT_EQ(second.size(), 4u);
  EXPECT_EQ(second[0], "corvelle://auth?verifier=one");
}

TEST_F(LinkHandlerTest, RegistersTheConfiguredSchemesInOrderUntilOneFails) {
  start({"corvelle"}, {"corvelle", "corvelle-beta", "corvelle-dev"});
  registrar->refused = {"corvelle-beta"};
  EXPECT_FALSE(handler->registerLinkSchemes().ok());
  // The refused scheme is in the log because it was tried; "corvelle-dev" is missing because the
  // first failure ends the run.
  EXPECT_EQ(registrar->calls,
            (std::vector<std::string>{"register corvelle", "register corvelle-beta"}));
}

TEST_F(LinkHandlerTest, WithoutConfiguredSchemesThereIsNoLinkAndNothingToRegister) {
  // The same arguments yield a link when the scheme is configured; with an empty list nothing
  // matches, and registering nothing counts as success.
  start({"corvelle", "corvelle://auth?verifier=abc"}, {});
  EXPECT_EQ(current(), std::vector<std::string>{});
  EXPECT_TRUE(handler->registerLinkSchemes().ok());
  EXPECT_TRUE(registrar->calls.empty());
}

TEST_F(LinkHandlerTest, PagesCanOnlyRegisterTheProgramsOwnSchemes) {
  start({"corvelle", "corvelle://auth?verifier=abc"});
  testing::FakeWindow window("main");
  auto invoke = [&](std::string_view operation, nlohmann::json arguments) {
    // The handler returns an optional around a Result. The optional is dereferenced here, so this
    // helper suits only operations the handler knows.
    return *handler->invoke(app->handle(), window, operation, arguments);
  };
  EXPECT_EQ(*invoke("get_current", nullptr),
            nlohmann::json::array({"corvelle://auth?verifier=abc"}));
  // A foreign scheme, a number instead of text and an array instead of an object must all be
  // turned down before the registrar is reached; the log checked below holds only the two calls
  // that were allowed.
  EXPECT_FALSE(invoke("register", {{"protocol", "https"}}).ok());
  EXPECT_FALSE(invoke("unregister", {{"protocol", "mailto"}}).ok());
  EXPECT_FALSE(invoke("register", {{"protocol", 7}}).ok());
  EXPECT_FALSE(invoke("register", nlohmann::json::array()).ok());
  EXPECT_TRUE(invoke("register", {{"protocol", "corvelle"}}).ok());
  EXPECT_EQ(*invoke("is_registered", {{"protocol", "corvelle"}}), true);
  EXPECT_EQ(registrar->calls,
            (std::vector<std::string>{"register corvelle", "is_registered corvelle"}));
  // An unknown operation gives an empty optional, which differs from a known one that failed, so
  // the handler is called directly here.
  EXPECT_FALSE(handler->invoke(app->handle(), window, "open", nullptr).has_value());
}

}  // namespace
}  // namespace corvelle::link_scheme
