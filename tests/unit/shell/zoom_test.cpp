#include "platform/shell/zoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace corvelle::shell {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(ZoomLevelAfter, StepsThroughTheLevels) {
  struct Case {
    double current;
    ZoomCommand command;
    double expected;
  };
  const std::vector<Case> cases = {
      {1.0, ZoomCommand::in, 1.1},
      {1.0, ZoomCommand::out, 0.9},
      {1.33, ZoomCommand::in, 1.5},
      {0.67, ZoomCommand::out, 0.5},
      // A level read back with a rounding error is still that level.
      {1.1 + 1e-9, ZoomCommand::in, 1.2},
      {1.1 - 1e-9, ZoomCommand::out, 1.0},
      // Between two levels: the nearest one in the direction asked for.
      {1.05, ZoomCommand::in, 1.1},
      {1.05, ZoomCommand::out, 1.0},
      // At either end the level stays.
      {3.0, ZoomCommand::in, 3.0},
      {0.3, ZoomCommand::out, 0.3},
      // Beyond either end: further out stays, back in comes to the range.
      {5.0, ZoomCommand::in, 5.0},
      {5.0, ZoomCommand::out, 3.0},
      {0.1, ZoomCommand::out, 0.1},
      {0.1, ZoomCommand::in, 0.3},
      {2.4, ZoomCommand::reset, 1.0},
      {0.3, ZoomCommand::reset, 1.0},
      // Not a usable level: counts as 1.
      {kNaN, ZoomCommand::in, 1.1},
      {kInfinity, ZoomCommand::out, 0.9},
      {0.0, ZoomCommand::out, 0.9},
      {-2.0, ZoomCommand::in, 1.1},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(zoomLevelAfter(c.current, c.command), c.expected)
        << c.current << " command " << static_cast<int>(c.command);
  }
}

TEST(ZoomLevelAfter, ZoomingInFromTheSmallestVisitsEveryLevelOnce) {
  std::vector<double> visited = {kZoomLevels.front()};
  for (size_t i = 0; i < kZoomLevels.size() + 3; ++i) {
    const double next = zoomLevelAfter(visited.back(), ZoomCommand::in);
    if (next == visited.back()) {
      break;
    }
    visited.push_back(next);
  }
  EXPECT_EQ(visited, std::vector<double>(kZoomLevels.begin(), kZoomLevels.end()));
  EXPECT_DOUBLE_EQ(kZoomLevels.front(), 0.3);
  EXPECT_DOUBLE_EQ(kZoomLevels.back(), 3.0);
}

TEST(WheelZoom, TurnsWheelMovementIntoSteps) {
  struct Case {
    const char* name;
    std::vector<double> deltas;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"notches", {1, 1, -1, -1}, {1, 1, -1, -1}},
      {"fractions add up to a step", {0.3, 0.3, 0.3, 0.3}, {0, 0, 0, 1}},
      {"the rest carries on", {0.75, 0.75, 0.75}, {0, 1, 1}},
      {"a turn drops what was left", {0.8, -0.3, -0.8}, {0, 0, -1}},
      {"several notches at once", {3}, {3}},
      {"a runaway delta is bounded", {1e9, -1e12}, {14, -14}},
      {"no movement", {0, -0.0}, {0, 0}},
      {"not a number moves nothing", {kNaN, kInfinity, 0.5, 0.5}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    WheelZoom wheel;
    std::vector<int> steps;
    for (double delta : c.deltas) {
      steps.push_back(wheel.steps(delta));
    }
    EXPECT_EQ(steps, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvelle::shell
