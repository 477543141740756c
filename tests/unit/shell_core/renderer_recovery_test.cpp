#include "platform/shell/renderer_recovery.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvelle::shell
