#include "platform/shell/geometry_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/support/case_name.h"

namespace corvelle::shell {
namespace {

// One thing the windowing system said; a move or a resize.
struct Said {
  WindowEventKind kind;
  PhysicalPosition position;
  PhysicalSize size;
  bool reported;
};

Said move(int32_t x, int32_t y, bool reported) {
  return {WindowEventKind::moved, {x, y}, {}, reported};
}
Said resize(uint32_t width, uint32_t height, bool reported) {
  return {WindowEventKind::resized, {}, {width, height}, reported};
}

struct GeometryCase {
  std::string name;
  std::vector<Said> said;
};

class GeometryReportsTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryReportsTest, ReportsOnlyWhatChanged) {
  GeometryReports reports;
  for (const Said& said : GetParam().said) {
    const auto event = said.kind == WindowEventKind::moved ? reports.moveTo(said.position)
                                                           : reports.resizeTo(said.size);
    ASSERT_EQ(event.has_value(), said.reported)
        << (said.kind == WindowEventKind::moved ? "move to " : "resize to ") << said.position.x
        << "," << said.position.y << " " << said.size.width << "x" << said.size.height;
    if (event) {
      EXPECT_EQ(event->kind, said.kind);
      if (said.kind == WindowEventKind::moved) {
        EXPECT_EQ(event->position, said.position);
      } else {
        EXPECT_EQ(event->size, said.size);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, GeometryReportsTest,
    ::testing::Values(
        // The first place and size count, even at the origin and at nothing at all.
        GeometryCase{"first_reports_count", {move(0, 0, true), resize(0, 0, true)}},
        GeometryCase{"repeats_are_dropped",
                     {move(100, 80, true), move(100, 80, false), resize(1280, 840, true),
                      resize(1280, 840, false), move(100, 80, false)}},
        // A move and a resize are judged apart: a resize keeps the place, and a move the size.
        GeometryCase{"moves_and_resizes_apart",
                     {move(100, 80, true), resize(1280, 840, true), resize(1300, 840, true),
                      move(100, 80, false), move(101, 80, true), resize(1300, 840, false)}},
        GeometryCase{"each_coordinate_counts",
                     {move(10, 10, true), move(10, 11, true), move(11, 11, true),
                      resize(800, 600, true), resize(800, 601, true), resize(801, 601, true)}},
        // Back to an earlier place is a change from the last one.
        GeometryCase{"back_to_an_earlier_place",
                     {move(0, 0, true), move(-1920, 0, true), move(0, 0, true),
                      resize(800, 600, true), resize(1024, 768, true), resize(800, 600, true)}},
        GeometryCase{"negative_and_extreme_places",
                     {move(-32000, -32000, true), move(-32000, -32000, false),
                      move(INT32_MAX, INT32_MIN, true), resize(UINT32_MAX, 1, true),
                      resize(UINT32_MAX, 1, false)}}),
    testing::CaseName{});

}  // namespace
}  // namespace corvelle::shell
