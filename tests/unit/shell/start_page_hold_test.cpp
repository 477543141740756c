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
  bool holdingAfter;
};

struct HoldCase {
  std::string name;
  std::string firstPage;
  std::vector<Step> steps;
};

class StartPageHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(StartPageHoldTest, PutsTheViewOnScreenAtTheRightMoment) {
  const HoldCase& c = GetParam();
  StartPageHold hold(c.firstPage, kOwnScheme);
  EXPECT_FALSE(hold.holding());
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    EXPECT_EQ(hold.on(step.event, step.uri), step.expected) << "step " << i;
    EXPECT_EQ(hold.holding(), step.holdingAfter) << "step " << i;
  }
  EXPECT_EQ(hold.pending(), hold.holding()) << "after its last step the hold can no longer begin";
}

INSTANTIATE_TEST_SUITE_P(
    Events, StartPageHoldTest,
    ::testing::Values(
        // Online: the view goes off screen when the start page's load starts, and back when the
        // app page's load starts; nothing after that touches it again.
        HoldCase{"OnlineTheAppPageReleases",
                 kStart,
                 {{HoldEvent::loadStarted, kStart, HoldStep::hide, true},
                  {HoldEvent::loadCommitted, kStart, HoldStep::keep, true},
                  {HoldEvent::loadFinished, kStart, HoldStep::settle, true},
                  {HoldEvent::loadStarted, kApp, HoldStep::release, false},
                  {HoldEvent::settled, kStart, HoldStep::keep, false},
                  {HoldEvent::loadCommitted, kStart, HoldStep::keep, false},
                  {HoldEvent::loadCommitted, kApp, HoldStep::keep, false}}},
        // The engine still names the start page when the next load starts: the app page's
        // arrival releases.
        HoldCase{"TheAppPagesArrivalReleases",
                 kStart,
                 {{HoldEvent::loadCommitted, kStart, HoldStep::hide, true},
                  {HoldEvent::loadStarted, kStart, HoldStep::keep, true},
                  {HoldEvent::loadCommitted, kApp, HoldStep::release, false}}},
        // Offline: the start page stays and shows its notice once the moment has passed.
        HoldCase{"OfflineTheStartPageSettles",
                 kStart,
                 {{HoldEvent::loadCommitted, kStart, HoldStep::hide, true},
                  {HoldEvent::loadFinished, kStart, HoldStep::settle, true},
                  {HoldEvent::settled, kStart, HoldStep::release, false},
                  {HoldEvent::loadCommitted, kStart, HoldStep::keep, false}}},
        // Failures and the renderer's end never leave a window without its page.
        HoldCase{"ALoadFailureReleases",
                 kStart,
                 {{HoldEvent::loadCommitted, kStart, HoldStep::hide, true},
                  {HoldEvent::loadFailed, kStart, HoldStep::release, false}}},
        HoldCase{"TheRenderersEndReleases",
                 kStart,
                 {{HoldEvent::loadCommitted, kStart, HoldStep::hide, true},
                  {HoldEvent::rendererEnded, kStart, HoldStep::release, false}}},
        HoldCase{"TheBoundReleasesAStartPageThatNeverFinishes",
                 kStart,
                 {{HoldEvent::loadCommitted, kStart, HoldStep::hide, true},
                  {HoldEvent::timedOut, kStart, HoldStep::release, false}}},
        // Before the start page's load starts, the view is on screen: anything else that
        // happens first means no hold at all.
        HoldCase{"AFailureBeforeTheStartPageMeansNoHold",
                 kStart,
                 {{HoldEvent::loadFailed, kStart, HoldStep::keep, false},
                  {HoldEvent::loadStarted, kStart, HoldStep::keep, false},
                  {HoldEvent::loadCommitted, kStart, HoldStep::keep, false}}},
        // A start page that comes in without a reported start is held all the same.
        HoldCase{"TheStartPagesArrivalAloneStartsTheHold",
                 kStart,
                 {{HoldEvent::loadCommitted, kStart, HoldStep::hide, true},
                  {HoldEvent::loadStarted, kStart, HoldStep::keep, true}}},
        HoldCase{"TheBoundBeforeTheStartPageMeansNoHold",
                 kStart,
                 {{HoldEvent::timedOut, kStart, HoldStep::keep, false},
                  {HoldEvent::loadCommitted, kStart, HoldStep::keep, false}}},
        HoldCase{"AnotherPageFirstMeansNoHold",
                 kStart,
                 {{HoldEvent::loadCommitted, kApp, HoldStep::keep, false},
                  {HoldEvent::loadCommitted, kStart, HoldStep::keep, false}}},
        // Anything but the program's own page is shown at once: the close's blank page, an
        // address that does not parse.
        HoldCase{"ABlankPageReleases",
                 kStart,
                 {{HoldEvent::loadCommitted, kStart, HoldStep::hide, true},
                  {HoldEvent::loadStarted, "about:blank", HoldStep::release, false}}},
        HoldCase{"AnAddressThatDoesNotParseReleases",
                 kStart,
                 {{HoldEvent::loadCommitted, kStart, HoldStep::hide, true},
                  {HoldEvent::loadCommitted, "", HoldStep::release, false}}},
        // A reload of the start page during the hold starts the moment again.
        HoldCase{"EachLoadOfTheStartPageSettlesAfresh",
                 kStart,
                 {{HoldEvent::loadCommitted, kStart, HoldStep::hide, true},
                  {HoldEvent::loadFinished, kStart, HoldStep::settle, true},
                  {HoldEvent::loadStarted, kStart, HoldStep::keep, true},
                  {HoldEvent::loadFinished, kStart, HoldStep::settle, true}}},
        // A window that opens on the web holds nothing.
        HoldCase{"AWebFirstPageIsNeverHeld",
                 kApp,
                 {{HoldEvent::loadCommitted, kApp, HoldStep::keep, false},
                  {HoldEvent::loadCommitted, kStart, HoldStep::keep, false},
                  {HoldEvent::timedOut, kStart, HoldStep::keep, false}}},
        HoldCase{"AnotherProgramsSchemeIsNotOurOwn",
                 "corvelle-shellx://corvelle.localhost/index.html",
                 {{HoldEvent::loadCommitted, "corvelle-shellx://corvelle.localhost/index.html",
                   HoldStep::keep, false}}}),
    testing::CaseName{});

TEST(StartPageHold, NoOwnSchemeHoldsNothing) {
  StartPageHold hold(kStart, "");
  EXPECT_FALSE(hold.pending());
  EXPECT_EQ(hold.on(HoldEvent::loadCommitted, kStart), HoldStep::keep);
  EXPECT_FALSE(hold.holding());
}

}  // namespace
}  // namespace corvelle::shell
