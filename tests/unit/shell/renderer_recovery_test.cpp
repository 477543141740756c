#include "platform/shell/renderer_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvelle::shell {
namespace {

using std::chrono::seconds;
using Recovery = RendererRecovery;

struct EndsCase {
  std::string name;
  std::vector<int> ends;  // seconds after the start at which the renderer ended
  std::vector<Recovery> expected;
};

class RendererWatchTest : public ::testing::TestWithParam<EndsCase> {};

TEST_P(RendererWatchTest, ReloadsUntilTheEndsComeTooFast) {
  const EndsCase& c = GetParam();
  RendererWatch watch(2, seconds(60));
  const auto start = RendererWatch::Clock::time_point{} + std::chrono::hours(1);
  std::vector<Recovery> answers;
  for (int at : c.ends) {
    answers.push_back(watch.rendererEnded(start + seconds(at)));
  }
  EXPECT_EQ(answers, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RendererWatchTest,
    ::testing::Values(
        EndsCase{"one_end_reloads", {0}, {Recovery::reload}},
        EndsCase{"two_ends_reload", {0, 5}, {Recovery::reload, Recovery::reload}},
        EndsCase{"a_third_within_the_span_stops",
                 {0, 5, 10},
                 {Recovery::reload, Recovery::reload, Recovery::showStoppedPage}},
        // The stopped page's "Reload" is another try; an end soon after it stops again.
        EndsCase{"every_further_end_in_the_span_stops",
                 {0, 1, 2, 3},
                 {Recovery::reload, Recovery::reload, Recovery::showStoppedPage,
                  Recovery::showStoppedPage}},
        // Ends far apart are no loop, however many there are over a long session.
        EndsCase{"ends_a_minute_apart_always_reload",
                 {0, 60, 120, 180, 240},
                 {Recovery::reload, Recovery::reload, Recovery::reload, Recovery::reload,
                  Recovery::reload}},
        // The span slides: the oldest end leaves it exactly one span after it happened.
        EndsCase{"an_end_leaves_the_span_after_a_minute",
                 {0, 30, 59, 60, 61},
                 {Recovery::reload, Recovery::reload, Recovery::showStoppedPage,
                  Recovery::showStoppedPage, Recovery::showStoppedPage}},
        EndsCase{
            "quiet_after_a_loop_reloads_again",
            {0, 1, 2, 200},
            {Recovery::reload, Recovery::reload, Recovery::showStoppedPage, Recovery::reload}}),
    [](const auto& param) { return param.param.name; });

// The watch as the windows make it, with its own limits: each case the seconds at which the
// renderer died, and what the window does each time.
struct DefaultsCase {
  const char* label;
  std::vector<int> deaths;
  std::vector<Recovery> actions;
};

TEST(RendererWatchDefaultsTest, ReloadsUnlessTheRendererKeepsDyingWithinAMinute) {
  const DefaultsCase cases[] = {
      {"one death", {0}, {Recovery::reload}},
      {"two quick deaths", {0, 1}, {Recovery::reload, Recovery::reload}},
      {"the third within a minute",
       {0, 1, 2},
       {Recovery::reload, Recovery::reload, Recovery::showStoppedPage}},
      {"spread out over more than a minute",
       {0, 40, 61, 100},
       {Recovery::reload, Recovery::reload, Recovery::reload, Recovery::reload}},
      {"exactly a minute after the first",
       {0, 30, 60},
       {Recovery::reload, Recovery::reload, Recovery::reload}},
      // The stopped page's "Reload" is one more try: a death soon after it stops again, and only
      // a quiet minute gives the page its reloads back.
      {"after the stopped page the count goes on until a quiet minute",
       {0, 1, 2, 3, 70, 71, 72},
       {Recovery::reload, Recovery::reload, Recovery::showStoppedPage, Recovery::showStoppedPage,
        Recovery::reload, Recovery::reload, Recovery::showStoppedPage}},
  };
  const auto start = RendererWatch::Clock::time_point{} + std::chrono::hours(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RendererWatch watch;
    std::vector<Recovery> actions;
    for (int at : c.deaths) {
      actions.push_back(watch.rendererEnded(start + seconds(at)));
    }
    EXPECT_EQ(actions, c.actions);
  }
}

// Each window keeps its own count: one page's crash loop does not take another's reloads.
TEST(RendererWatchDefaultsTest, EachWatchCountsOnlyItsOwnDeaths) {
  const auto start = RendererWatch::Clock::time_point{} + std::chrono::hours(1);
  RendererWatch first;
  RendererWatch second;
  EXPECT_EQ(first.rendererEnded(start), Recovery::reload);
  EXPECT_EQ(first.rendererEnded(start + seconds(1)), Recovery::reload);
  EXPECT_EQ(second.rendererEnded(start + seconds(2)), Recovery::reload);
  EXPECT_EQ(second.rendererEnded(start + seconds(3)), Recovery::reload);
  EXPECT_EQ(first.rendererEnded(start + seconds(4)), Recovery::showStoppedPage);
  EXPECT_EQ(second.rendererEnded(start + seconds(5)), Recovery::showStoppedPage);
}

}  // namespace
}  // namespace corvelle::shell
