#include "platform/shell/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/url.h"

namespace corvelle::shell {
namespace {

using Verdict = NavigationVerdict;
using Trigger = NavigationTrigger;

const std::vector<std::string> kLinkSchemes = {"corvelle"};
const ShellSchemes kSchemes{"corvelle-shell", kLinkSchemes};

struct NavigationCase {
  std::string target;  // empty: the engine's address is no URL
  Trigger trigger;
  bool gesture;
  Verdict verdict;
};

class JudgeNavigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(JudgeNavigation, DecidesWhoIsAsked) {
  const NavigationCase& c = GetParam();
  auto target = parseUrl(c.target.empty() ? "https://service.example.1/x" : c.target);
  ASSERT_EQ(target.ok(), !c.target.empty());
  EXPECT_EQ(judgeNavigation(target.ok() ? &*target : nullptr, {c.trigger, c.gesture}, kSchemes),
            c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Navigations, JudgeNavigation,
    ::testing::Values(
        // What the user follows is judged before anything is sent.
        NavigationCase{"https://elsewhere.example/", Trigger::link, true, Verdict::checkNow},
        NavigationCase{"http://corvelle.app/", Trigger::form, true, Verdict::checkNow},
        // Without the user, web addresses go ahead and the main frame's load is judged.
        NavigationCase{"https://elsewhere.example/", Trigger::link, false, Verdict::judgeLater},
        NavigationCase{"https://elsewhere.example/", Trigger::form, false, Verdict::judgeLater},
        NavigationCase{"https://elsewhere.example/", Trigger::other, false, Verdict::judgeLater},
        NavigationCase{"https://elsewhere.example/", Trigger::other, true, Verdict::judgeLater},
        // Addresses for other programs need a gesture, the program's own scheme included.
        NavigationCase{"mailto:someone@example.com", Trigger::link, true, Verdict::checkNow},
        NavigationCase{"tel:+15551234567", Trigger::other, true, Verdict::checkNow},
        NavigationCase{"corvelle://auth?verifier=abc", Trigger::link, true, Verdict::checkNow},
        NavigationCase{"mailto:someone@example.com", Trigger::link, false, Verdict::refuseQuietly},
        NavigationCase{"mailto:someone@example.com", Trigger::other, false, Verdict::refuseQuietly},
        NavigationCase{"corvelle://auth?verifier=abc", Trigger::other, false,
                       Verdict::refuseQuietly},
        NavigationCase{"CORVELLE://auth?verifier=abc", Trigger::link, false,
                       Verdict::refuseQuietly},
        // Nothing else ever reaches the system, gesture or not.
        NavigationCase{"file:///etc/passwd", Trigger::link, true, Verdict::refuseQuietly},
        NavigationCase{"ftp://example.com/", Trigger::link, true, Verdict::refuseQuietly},
        NavigationCase{"corvelle-e2e-unhandled:nothing", Trigger::link, true,
                       Verdict::refuseQuietly},
        NavigationCase{"corvellex://auth", Trigger::link, true, Verdict::refuseQuietly},
        // The built-in pages are checkNavigation's to judge.
        NavigationCase{"corvelle-shell://corvelle.localhost/", Trigger::other, false,
                       Verdict::checkNow},
        // Engine-internal addresses stay in the page.
        NavigationCase{"about:blank", Trigger::other, false, Verdict::proceed},
        NavigationCase{"about:srcdoc", Trigger::other, false, Verdict::proceed},
        NavigationCase{"data:text/html,hi", Trigger::link, true, Verdict::proceed},
        NavigationCase{"blob:https://corvelle.app/0a1b", Trigger::other, false, Verdict::proceed},
        NavigationCase{"javascript:void(0)", Trigger::link, true, Verdict::proceed},
        // An address the engine reads but the URL Standard refuses.
        NavigationCase{"", Trigger::link, true, Verdict::refuseQuietly}));

TEST(NewWindowRequests, NeedAGesture) {
  EXPECT_TRUE(mayRequestNewWindow({Trigger::link, true}));
  EXPECT_FALSE(mayRequestNewWindow({Trigger::link, false}));
  EXPECT_FALSE(mayRequestNewWindow({Trigger::other, false}));
}

TEST(FrameHandOvers, NeverTheOwnLinkScheme) {
  for (const char* address :
       {"corvelle://auth?verifier=x", "CORVELLE://auth?verifier=x", "corvelle:auth", "corvelle:"}) {
    EXPECT_FALSE(frameMayHandOver(*parseUrl(address), kSchemes)) << address;
  }
  // Everything else keeps the rules of any frame: checkNavigation and the gesture decide.
  for (const char* address : {"https://elsewhere.example/", "mailto:a@example.com", "tel:+1",
                              "corvelle-shell://corvelle.localhost/", "corvelles://x"}) {
    EXPECT_TRUE(frameMayHandOver(*parseUrl(address), kSchemes)) << address;
  }
}

TEST(RefusedMainFrameLoads, OnlyWebAddressesAreHandedOver) {
  for (const char* address : {"https://elsewhere.example/", "http://corvelle.app/"}) {
    EXPECT_TRUE(mayHandOverRefusedMainFrameLoad(*parseUrl(address))) << address;
  }
  for (const char* address : {"about:blank", "data:text/html,x", "blob:https://a.example/1",
                              "mailto:a@example.com", "file:///tmp/x"}) {
    EXPECT_FALSE(mayHandOverRefusedMainFrameLoad(*parseUrl(address))) << address;
  }
}

struct PromptCase {
  std::string origin;
  bool allowed;
  bool prompt;
};

class CredentialPrompts : public ::testing::TestWithParam<PromptCase> {};

TEST_P(CredentialPrompts, OnlyTheServiceMayAsk) {
  const PromptCase& c = GetParam();
  EXPECT_EQ(mayPromptForCredentials(*parseUrl(c.origin), c.allowed, "corvelle.localhost"),
            c.prompt);
}

INSTANTIATE_TEST_SUITE_P(Origins, CredentialPrompts,
                         ::testing::Values(PromptCase{"https://corvelle.app", true, true},
                                           PromptCase{"https://www.corvelle.app:8443", true, true},
                                           PromptCase{"https://elsewhere.example", false, false},
                                           PromptCase{"http://corvelle.app", false, false},
                                           // Allowed, yet nothing legitimate asks there.
                                           PromptCase{"https://corvelle.localhost", true, false},
                                           PromptCase{"http://corvelle.localhost", true, false}));

struct NewWindowLinkCase {
  std::string target;  // empty: the engine's address is no URL
  Trigger trigger;
  bool newWindowAsked;
  bool newWindow;
};

class NewWindowLink : public ::testing::TestWithParam<NewWindowLinkCase> {};

TEST_P(NewWindowLink, TakesTheNewWindowWayOnlyForWebMailAndPhoneLinks) {
  const NewWindowLinkCase& c = GetParam();
  auto target = parseUrl(c.target.empty() ? "https://service.example.1/x" : c.target);
  NavigationFacts facts{c.trigger, true, c.newWindowAsked};
  EXPECT_EQ(isNewWindowLink(target.ok() ? &*target : nullptr, facts), c.newWindow);
}

INSTANTIATE_TEST_SUITE_P(
    Links, NewWindowLink,
    ::testing::Values(NewWindowLinkCase{"https://corvelle.app/help", Trigger::link, true, true},
                      NewWindowLinkCase{"http://example.com/", Trigger::link, true, true},
                      NewWindowLinkCase{"mailto:a@b.c", Trigger::link, true, true},
                      NewWindowLinkCase{"tel:123", Trigger::link, true, true},
                      // A plain click navigates as ever.
                      NewWindowLinkCase{"https://corvelle.app/help", Trigger::link, false, false},
                      // Only links: a form sent with Ctrl held is the page's own business.
                      NewWindowLinkCase{"https://corvelle.app/help", Trigger::form, true, false},
                      NewWindowLinkCase{"https://corvelle.app/help", Trigger::other, true, false},
                      // Other schemes keep their ordinary judgement.
                      NewWindowLinkCase{"corvelle://auth?verifier=x", Trigger::link, true, false},
                      NewWindowLinkCase{"javascript:void(0)", Trigger::link, true, false},
                      NewWindowLinkCase{"file:///etc/passwd", Trigger::link, true, false},
                      NewWindowLinkCase{"", Trigger::link, true, false}));

}  // namespace
}  // namespace corvelle::shell
