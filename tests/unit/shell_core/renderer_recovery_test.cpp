#include "platform/shell/renderer_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace corvelle::shell {
namespace {

using Action = RendererRecovery::Action;
using std::chrono::seconds;

// Each case: the seconds at which the renderer died, and what the window does each time.
struct Case {
  const char* label;
  std::vector<int> deaths;
  std::vector<Action> actions;
};

TEST(RendererRecoveryTest, ReloadsUnlessTheRendererKeepsDyingWithinAMinute) {
  const Case cases[] = {
      {"one death", {0}, {Action::Reload}},
      {"two quick deaths", {0, 1}, {Action::Reload, Action::Reload}},
      {"the third within a minute",
       {0, 1, 2},
       {Action::Reload, Action::Reload, Action::ShowFailure}},
      {"spread out over more than a minute",
       {0, 40, 61, 100},
       {Action::Reload, Action::Reload, Action::Reload, Action::Reload}},
      {"exactly a minute after the first",
       {0, 30, 60},
       {Action::Reload, Action::Reload, Action::Reload}},
      {"after the failure page the count starts over",
       {0, 1, 2, 3, 4, 5},
       {Action::Reload, Action::Reload, Action::ShowFailure, Action::Reload, Action::Reload,
        Action::ShowFailure}},
  };
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RendererRecovery recovery;
    std::vector<Action> actions;
    for (int at : c.deaths) {
      actions.push_back(recovery.onRendererGone(start + seconds(at)));
    }
    EXPECT_EQ(actions, c.actions);
  }
}

TEST(RendererRecoveryTest, TheUsersReloadForgetsEarlierDeaths) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  RendererRecovery recovery;
  EXPECT_EQ(recovery.onRendererGone(start), Action::Reload);
  EXPECT_EQ(recovery.onRendererGone(start + seconds(1)), Action::Reload);
  recovery.reset();
  EXPECT_EQ(recovery.onRendererGone(start + seconds(2)), Action::Reload);
  EXPECT_EQ(recovery.onRendererGone(start + seconds(3)), Action::Reload);
  EXPECT_EQ(recovery.onRendererGone(start + seconds(4)), Action::ShowFailure);
}

}  // namespace
}  // namespace corvelle::shell
