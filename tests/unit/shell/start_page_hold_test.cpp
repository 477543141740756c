#include "platform/shell/start_page_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/unit/support/case_name.h"

namespace corvelle::shell {
namespace {

const std::string kOwnScheme = "corvelle-shell";
const std::string kStart = "corvelle-shell://corvelle.localhost/index.html";
const std::string kApp = "https://service.test/app";

struct Step {
  HoldEvent event;
  std::string uri;
  HoldStep expected;
};

struct HoldCase {
  std::string name;
  std::string firstPage;
  bool holdsAtFirst;
  std::vector<Step> steps;
};

class StartPageHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(StartPageHoldTest, PutsTheViewOnScreenAtTheRightMoment) {
  const HoldCase& c = GetParam();
  StartPageHold hold(c.firstPage, kOwnScheme);
  EXPECT_EQ(hold.holding(), c.holdsAtFirst);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    EXPECT_EQ(hold.on(step.event, step.uri), step.expected) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, StartPageHoldTest,
    ::testing::Values(
        // Online: the start page moves on before it settles; the app page's load puts the view
        // on screen, and nothing after that touches it again.
        HoldCase{"OnlineTheAppPageLoadReleases",
                 kStart,
                 true,
                 {{HoldEvent::loadStarted, kStart, HoldStep::keep},
                  {HoldEvent::loadCommitted, kStart, HoldStep::keep},
                  {HoldEvent::loadFinished, kStart, HoldStep::settle},
                  {HoldEvent::loadStarted, kApp, HoldStep::release},
                  {HoldEvent::settled, kStart, HoldStep::keep},
                  {HoldEvent::loadCommitted, kApp, HoldStep::keep}}},
        // Offline: the start page stays and shows its notice once the moment has passed.
        HoldCase{"OfflineTheStartPageSettles",
                 kStart,
                 true,
                 {{HoldEvent::loadStarted, kStart, HoldStep::keep},
                  {HoldEvent::loadFinished, kStart, HoldStep::settle},
                  {HoldEvent::settled, kStart, HoldStep::release},
                  {HoldEvent::loadStarted, kApp, HoldStep::keep}}},
        // Failures and the renderer's end never leave a window without its page.
        HoldCase{"ALoadFailureReleases",
                 kStart,
                 true,
                 {{HoldEvent::loadStarted, kStart, HoldStep::keep},
                  {HoldEvent::loadFailed, kStart, HoldStep::release}}},
        HoldCase{"TheRenderersEndReleases",
                 kStart,
                 true,
                 {{HoldEvent::loadStarted, kStart, HoldStep::keep},
                  {HoldEvent::rendererEnded, kStart, HoldStep::release}}},
        HoldCase{"TheBoundReleasesAStartPageThatNeverLoads",
                 kStart,
                 true,
                 {{HoldEvent::loadStarted, kStart, HoldStep::keep},
                  {HoldEvent::timedOut, kStart, HoldStep::release}}},
        // Anything but the program's own page is shown at once: an empty page, the close's blank
        // page, an address that does not parse.
        HoldCase{"ABlankPageReleases",
                 kStart,
                 true,
                 {{HoldEvent::loadStarted, "about:blank", HoldStep::release}}},
        HoldCase{"AnAddressThatDoesNotParseReleases",
                 kStart,
                 true,
                 {{HoldEvent::loadCommitted, "", HoldStep::release}}},
        // A reload of the start page starts the moment again.
        HoldCase{"EachLoadOfTheStartPageSettlesAfresh",
                 kStart,
                 true,
                 {{HoldEvent::loadFinished, kStart, HoldStep::settle},
                  {HoldEvent::loadStarted, kStart, HoldStep::keep},
                  {HoldEvent::loadFinished, kStart, HoldStep::settle}}},
        // A window that opens on the web holds nothing.
        HoldCase{"AWebFirstPageIsNeverHeld",
                 kApp,
                 false,
                 {{HoldEvent::loadStarted, kApp, HoldStep::keep},
                  {HoldEvent::loadFinished, kApp, HoldStep::keep},
                  {HoldEvent::timedOut, kApp, HoldStep::keep}}},
        HoldCase{"AnotherProgramsSchemeIsNotOurOwn",
                 "corvelle-shellx://corvelle.localhost/index.html",
                 false,
                 {}}),
    testing::CaseName{});

TEST(StartPageHold, NoOwnSchemeHoldsNothing) {
  StartPageHold hold(kStart, "");
  EXPECT_FALSE(hold.holding());
  EXPECT_EQ(hold.on(HoldEvent::loadFinished, kStart), HoldStep::keep);
}

}  // namespace
}  // namespace corvelle::shell
