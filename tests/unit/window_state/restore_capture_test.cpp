// Restoring a window from its record, capturing a record from a window, the monitor test and the
// three window-event handlers, all against FakeWindow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_state/window_capture.h"
#include "platform/window_state/window_events.h"
#include "platform/window_state/window_restore.h"
#include "tests/unit/support/fake_window.h"
#include "tests/unit/window_state/hang_watchdog.h"

namespace corvelle::window_state {
namespace {

using corvelle::testing::FakeWindow;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using Commands = std::vector<std::string>;

// The ends of the 32-bit ranges, for the monitor cases in which adding a width or height to a
// coordinate passes the end of the range.
constexpr int32_t kMinI32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Joins the aspects' bits with OR, so order and repeats make no difference; an empty list gives
// the same value as TrackedAspects(0).
constexpr TrackedAspects aspectsOf(std::initializer_list<Aspect> list) {
  uint32_t bits = 0;
  for (auto aspect : list) {
    bits |= static_cast<uint32_t>(aspect);
  }
  return TrackedAspects(bits);
}

// Replaces an entry that is already there. The table stays locked until the function returns, so
// it must not be called by a thread that already holds that lock.
void put(StoreState& state, const std::string& label, const SavedWindowState& record) {
  auto table = state.table.lock();
  table.entries().insert_or_assign(label, record);
}

// Returns a copy, so the lock is released before the caller compares anything. A missing entry
// comes back as nullopt, which keeps it apart from an entry that holds the default record.
std::optional<SavedWindowState> entryOf(StoreState& state, const std::string& label) {
  auto table = state.table.lock();
  auto found = table.entries().find(label);
  if (found == table.entries().end()) {
    return std::nullopt;
  }
  return found->second;
}

// A record as a user leaves a normal window: every field away from its default.
const SavedWindowState kNormal{.width = 1024,
                               .height = 700,
                               .x = 200,
                               .y = 150,
                               .prevX = 40,
                               .prevY = 30,
                               .maximized = false,
                               .visible = true,
                               .decorated = true,
                               .fullscreen = false};

// The record is taken by value: the change is made to a copy, and kNormal stays as it is for the
// other tests.
SavedWindowState with(SavedWindowState record, auto change) {
  change(record);
  return record;
}

// The two monitors meet at x = 0: kPrimary covers x from 0 to 1919 and kLeft from -1920 to -1,
// both with y from 0 to 1079.
const Monitor kPrimary{"primary", {0, 0}, {1920, 1080}, 1.0};
const Monitor kLeft{"left", {-1920, 0}, {1920, 1080}, 1.0};

// ---- Restore: no record yet ---------------------------------------------------------------

TEST(RestoreWindow, TakesAFirstRecordFromTheWindowWhenThereIsNoneOrOnlyTheDefault) {
  // An entry equal to the default record counts as no record: both rounds must read the window
  // instead of applying the defaults to it.
  for (const bool defaultEntry : {false, true}) {
    SCOPED_TRACE(defaultEntry ? "default entry" : "no entry");
    StoreState state;
    if (defaultEntry) {
      put(state, "main", SavedWindowState{});
    }
    FakeWindow window("main");
    window.inner = {1000, 700};
    window.position = {-5, 30};
    window.maximized = true;
    window.visible = false;
    window.decorated = false;
    window.fullscreen = true;

    ASSERT_TRUE(restoreWindow(window, state, TrackedAspects::all()));

    // The previous position stays 0,0, because a first record has no earlier place to remember.
    const SavedWindowState expected{.width = 1000,
                                    .height = 700,
                                    .x = -5,
                                    .y = 30,
                                    .prevX = 0,
                                    .prevY = 0,
                                    .maximized = true,
                                    .visible = false,
                                    .decorated = false,
                                    .fullscreen = true};
    EXPECT_EQ(entryOf(state, "main"), expected);
    // A first record takes size and position even though the window is maximized, and never asks
    // whether it is minimized. captureWindow, in contrast, asks both and then leaves the geometry
    // alone.
    EXPECT_EQ(window.queries, (Commands{"innerSize", "outerPosition", "isMaximized", "isVisible",
                                        "isDecorated", "isFullscreen"}));
    // Shown and focused even though it reported itself hidden: the record is a fresh start.
    EXPECT_EQ(window.commands, (Commands{"show", "setFocus"}));
  }
}

// A first record stores the size as reported, while captureWindow drops a size with a zero side.
TEST(RestoreWindow, FirstRecordKeepsAZeroSize) {
  StoreState state;
  FakeWindow window("main");
  window.inner = {0, 0};
  ASSERT_TRUE(restoreWindow(window, state, TrackedAspects::all()));
  EXPECT_EQ(entryOf(state, "main")->width, 0u);
  EXPECT_EQ(entryOf(state, "main")->height, 0u);
}

// Aspects that are not tracked are neither asked for nor stored, so their fields keep the record's
// defaults. The 1280 by 840 is what FakeWindow reports when a test sets no size.
TEST(RestoreWindow, FirstRecordReadsOnlyTrackedAspectsAndShowsOnlyWhenVisibilityIsTracked) {
  StoreState state;
  FakeWindow window("main");
  window.maximized = true;
  ASSERT_TRUE(restoreWindow(window, state, aspectsOf({Aspect::size, Aspect::maximized})));
  EXPECT_EQ(window.queries, (Commands{"innerSize", "isMaximized"}));
  EXPECT_TRUE(window.commands.empty());
  EXPECT_EQ(entryOf(state, "main"),
            (SavedWindowState{.width = 1280, .height = 840, .maximized = true}));
}

// The record is stored once all reads have succeeded, so a failure at any of them leaves no
// half-filled entry.
TEST(RestoreWindow, AFailingFirstReadEndsTheRestoreWithoutARecord) {
  const Commands reads = {"innerSize", "outerPosition", "isMaximized",
                          "isVisible", "isDecorated",   "isFullscreen"};
  for (std::size_t failing = 0; failing < reads.size(); ++failing) {
    SCOPED_TRACE(reads[failing]);
    StoreState state;
    FakeWindow window("main");
    window.failing = {reads[failing]};
    EXPECT_FALSE(restoreWindow(window, state, TrackedAspects::all()));
    EXPECT_EQ(entryOf(state, "main"), std::nullopt);
    // The failing read is logged too, hence the + 1: when isMaximized at index 2 fails, three
    // queries are expected.
    EXPECT_EQ(window.queries, Commands(reads.begin(), reads.begin() + failing + 1));
    EXPECT_TRUE(window.commands.empty());
  }
}

// The record goes into the table before the window is shown. A failing show therefore makes the
// restore report failure but does not take the record back.
TEST(RestoreWindow, AFailingShowAfterAFirstRecordStillKeepsTheRecord) {
  StoreState state;
  FakeWindow window("main");
  window.failing = {"show"};
  EXPECT_FALSE(restoreWindow(window, state, TrackedAspects::all()));
  EXPECT_EQ(entryOf(state, "main")->width, 1280u);
  EXPECT_EQ(window.commands, Commands{"show"});  // the focus is not attempted
}

// ---- Restore: applying a saved record -----------------------------------------------------

struct ApplyCase {
  std::string name;
  SavedWindowState record;
  TrackedAspects aspects;
  // The monitors the fake window reports as attached; an empty list means there are none.
  std::vector<Monitor> monitors;
  // The exact commands with their arguments, in order; one command too many fails the case as well
  // as a missing one.
  Commands expected;
};

// The order is decorations, position, size, maximize, full-screen, show, focus. Decorations and
// full-screen are sent with either value, while maximize and show are sent just when the record
// asks for them. A position is sent if the rectangle at x/y touches a monitor; a maximized record
// is then placed at prevX/prevY instead, so that leaving the maximized state returns it there.
TEST(RestoreWindow, AppliesASavedRecordInItsFixedOrder) {
  // x/y is 200,150 and prevX/prevY is 40,30, so the expected position command tells which pair was
  // used.
  const auto maximized = with(kNormal, [](auto& r) { r.maximized = true; });
  // The spanning case starts at x = -300 on kLeft and ends at -300 + 1024 = 724 on kPrimary. Both
  // monitors match, yet a single position command may follow. The case at x = -1500 ends at -476
  // and lies on kLeft alone.
  const std::vector<ApplyCase> cases = {
      {"normal window",
       kNormal,
       TrackedAspects::all(),
       {kPrimary},
       {"setDecorations true", "setOuterPosition 200,150", "setInnerSize 1024,700",
        "setFullscreen false", "show", "setFocus"}},
      {"maximized: placed where it was before maximizing, sized, then maximized",
       maximized,
       TrackedAspects::all(),
       {kPrimary},
       {"setDecorations true", "setOuterPosition 40,30", "setInnerSize 1024,700", "maximize",
        "setFullscreen false", "show", "setFocus"}},
      {"maximized: the monitor test uses x/y even when prev lies off every monitor",
       with(maximized, [](auto& r) { r.prevX = -5000; }),
       TrackedAspects::all(),
       {kPrimary},
       {"setDecorations true", "setOuterPosition -5000,30", "setInnerSize 1024,700", "maximize",
        "setFullscreen false", "show", "setFocus"}},
      {"maximized: x/y off every monitor keeps the system's placement although prev is on one",
       with(maximized, [](auto& r) { r.x = 9000; }),
       TrackedAspects::all(),
       {kPrimary},
       {"setDecorations true", "setInnerSize 1024,700", "maximize", "setFullscreen false", "show",
        "setFocus"}},
      {"hidden record: neither shown nor hidden",
       with(kNormal, [](auto& r) { r.visible = false; }),
       TrackedAspects::all(),
       {kPrimary},
       {"setDecorations true", "setOuterPosition 200,150", "setInnerSize 1024,700",
        "setFullscreen false"}},
      {"frameless and full-screen",
       with(kNormal,
            [](auto& r) {
              r.decorated = false;
              r.fullscreen = true;
            }),
       TrackedAspects::all(),
       {kPrimary},
       {"setDecorations false", "setOuterPosition 200,150", "setInnerSize 1024,700",
        "setFullscreen true", "show", "setFocus"}},
      {"position on no monitor: not applied, the rest is",
       with(kNormal,
            [](auto& r) {
              // The corners run from 5000,5000 to 6024,5700, all beyond the 1920 by 1080 monitor,
              // so the position command is left out.
              r.x = 5000;
              r.y = 5000;
            }),
       TrackedAspects::all(),
       {kPrimary},
       {"setDecorations true", "setInnerSize 1024,700", "setFullscreen false", "show", "setFocus"}},
      {"no monitor attached at all",
       kNormal,
       TrackedAspects::all(),
       {},
       {"setDecorations true", "setInnerSize 1024,700", "setFullscreen false", "show", "setFocus"}},
      {"on a monitor left of the primary one",
       with(kNormal, [](auto& r) { r.x = -1500; }),
       TrackedAspects::all(),
       {kPrimary, kLeft},
       {"setDecorations true", "setOuterPosition -1500,150", "setInnerSize 1024,700",
        "setFullscreen false", "show", "setFocus"}},
      {"spanning two monitors: placed once",
       with(kNormal, [](auto& r) { r.x = -300; }),
       TrackedAspects::all(),
       {kPrimary, kLeft},
       {"setDecorations true", "setOuterPosition -300,150", "setInnerSize 1024,700",
        "setFullscreen false", "show", "setFocus"}},
      {"a saved zero size is applied as it is",
       with(kNormal,
            [](auto& r) {
              // With no width or height the four corners fall together at 200,150, which is on the
              // monitor, so the position is still applied.
              r.width = 0;
              r.height = 0;
            }),
       TrackedAspects::all(),
       {kPrimary},
       {"setDecorations true", "setOuterPosition 200,150", "setInnerSize 0,0",
        "setFullscreen false", "show", "setFocus"}},
      {"only size tracked",
       maximized,
       aspectsOf({Aspect::size}),
       {kPrimary},
       {"setInnerSize 1024,700"}},
      {"maximized aspect alone",
       maximized,
       aspectsOf({Aspect::maximized}),
       {kPrimary},
       {"maximize"}},
      {"position and visibility",
       kNormal,
       aspectsOf({Aspect::position, Aspect::visible}),
       {kPrimary},
       {"setOuterPosition 200,150", "show", "setFocus"}},
      {"no aspect tracked", kNormal, TrackedAspects(0), {kPrimary}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreState state;
    // Each record in the cases differs from the default one; a default record would send the
    // restore down the first-record path instead.
    put(state, "main", c.record);
    FakeWindow window("main");
    window.monitors = c.monitors;
    ASSERT_TRUE(restoreWindow(window, state, c.aspects));
    EXPECT_EQ(window.commands, c.expected);
    EXPECT_EQ(entryOf(state, "main"), c.record);  // applying changes nothing in the table
  }
}

// Each step is made to fail in turn. The restore must report the failure, send nothing after it
// and leave the saved record untouched, so a later restore still has the full record to work from.
TEST(RestoreWindow, TheFirstFailingStepEndsTheRestore) {
  const auto record = with(kNormal, [](auto& r) { r.maximized = true; });
  const Commands all = {"setDecorations true",
                        "setOuterPosition 40,30",
                        "setInnerSize 1024,700",
                        "maximize",
                        "setFullscreen false",
                        "show",
                        "setFocus"};
  struct FailCase {
    std::string failing;
    std::size_t attempted;  // commands attempted, the failing one included
  };
  // availableMonitors is a query and does not appear among the commands. It is asked between
  // setDecorations and setOuterPosition, so its failure leaves one command, the same count as a
  // failing setDecorations.
  const std::vector<FailCase> cases = {
      {"setDecorations", 1}, {"availableMonitors", 1}, {"setOuterPosition", 2},
      {"setInnerSize", 3},   {"maximize", 4},          {"setFullscreen", 5},
      {"show", 6},           {"setFocus", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    StoreState state;
    put(state, "main", record);
    FakeWindow window("main");
    window.failing = {c.failing};
    EXPECT_FALSE(restoreWindow(window, state, TrackedAspects::all()));
    // The fake window logs a command even when it makes it fail, so the last expected entry is the
    // failing command itself.
    EXPECT_EQ(window.commands, Commands(all.begin(), all.begin() + c.attempted));
    EXPECT_EQ(entryOf(state, "main"), record);
  }
}

TEST(RestoreWindow, WindowEventsCausedByTheRestoreItselfAreNotRecorded) {
  // Window systems may report a move or resize while the command is still running; the handlers
  // then run inside the restore, on the same thread, and must find the guard taken.
  for (const bool firstRecord : {false, true}) {
    // Both paths send commands and so both can cause events: a first record shows and focuses the
    // window, a saved one goes through the whole list of steps.
    SCOPED_TRACE(firstRecord ? "first record" : "saved record");
    StoreState state;
    const SavedWindowState saved = with(kNormal, [](auto& r) { r.maximized = true; });
    if (!firstRecord) {
      put(state, "main", saved);
    }
    FakeWindow window("main");
    int feedbacks = 0;
    // Runs inside each command the restore sends and reports the kind of place and size a
    // maximized window gets.
    window.onCommand = [&](const std::string&) {
      ++feedbacks;
      onWindowMoved(window, "main", state, TrackedAspects::all(), {-8, -8});
      onWindowResized(window, "main", state, TrackedAspects::all(), {1920, 1040});
    };
    {
      // A handler that ignored the guard would block on the table the restore holds.
      testing::HangWatchdog watchdog("a handler ran into the restore's table lock");
      // The watchdog covers this call alone. Leaving the block stops it and joins its thread, also
      // when the assertion returns early.
      ASSERT_TRUE(restoreWindow(window, state, TrackedAspects::all()));
    }
    // Without this check the test would pass even if the hook had never run and no event had been
    // reported.
    ASSERT_GT(feedbacks, 0);
    const auto entry = entryOf(state, "main");
    ASSERT_TRUE(entry);
    if (firstRecord) {
      // 100 and 1280 are what the fake window answers by itself. A recorded move would have left x
      // = -8 and prevX = 100, and a recorded resize a width of 1920.
      EXPECT_EQ(entry->x, 100);
      EXPECT_EQ(entry->prevX, 0);
      EXPECT_EQ(entry->width, 1280u);
    } else {
      EXPECT_EQ(entry, saved);
    }

    // Once the restore is over the guard is free again and events count.
    window.onCommand = nullptr;
    window.maximized = false;
    // The reported place differs from the one on record in both rounds (x is 100 or 200), as a
    // report must to count as a move.
    onWindowMoved(window, "main", state, TrackedAspects::all(), {7, 9});
    EXPECT_EQ(entryOf(state, "main")->x, 7);
  }
}

// ---- Monitor test -------------------------------------------------------------------------

struct MonitorCase {
  std::string name;
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  std::vector<Monitor> monitors;
  // Whether at least one corner of the rectangle above lies on one of the monitors.
  bool onMonitor;
};

// The corners are x or x + width combined with y or y + height. A monitor contains its left and
// top edges but not L + W or T + H. For the bottom-left case the corner is 1900, -50 + 100 = 50,
// which is inside. The window around the whole monitor has its corners at -10 and 2990, so none of
// them counts although the window covers the screen.
TEST(IsOnAnyMonitor, NeedsOneCornerOfTheSavedRectangleInsideAMonitor) {
  // In the wrapping cases kMaxI32 - 9 + 20 passes the end by 11 and comes out as kMinI32 + 10,
  // inside the 100 pixel monitor there; with a width of 5 the sum stays in range and misses it. A
  // width of 2^32 - 1 acts as -1, giving the corner -1,-1. The monitor's own far edge must not
  // wrap: kMaxI32 - 100 + 200 has to stay above kMaxI32, or the last case would be refused.
  const std::vector<MonitorCase> cases = {
      {"top-left corner inside", 10, 10, 100, 100, {kPrimary}, true},
      {"top-left corner on the monitor's own top-left", 0, 0, 100, 100, {kPrimary}, true},
      {"only the bottom-right corner inside", -90, -90, 100, 100, {kPrimary}, true},
      {"only the top-right corner inside", -90, 500, 100, 100, {kPrimary}, true},
      {"only the bottom-left corner inside", 1900, -50, 100, 100, {kPrimary}, true},
      {"left edge at L + W is outside", 1920, 10, 100, 100, {kPrimary}, false},
      {"top edge at T + H is outside", 10, 1080, 100, 100, {kPrimary}, false},
      {"right corners exactly at L are inside", -100, 10, 100, 100, {kPrimary}, true},
      {"right corners one short of L are outside", -101, 10, 100, 100, {kPrimary}, false},
      {"window enclosing the monitor has no corner on it", -10, -10, 3000, 3000, {kPrimary}, false},
      {"far away", 5000, 5000, 800, 600, {kPrimary}, false},
      {"second monitor on the left", -1500, 100, 800, 600, {kPrimary, kLeft}, true},
      {"no monitors", 10, 10, 100, 100, {}, false},
      {"monitor of zero size", 0, 0, 100, 100, {{"empty", {0, 0}, {0, 0}, 1.0}}, false},
      {"zero-size record on a monitor", 10, 10, 0, 0, {kPrimary}, true},
      // x + width past INT32_MAX wraps to the far negative end, as 32-bit arithmetic does.
      {"x + width wraps onto a monitor at the negative end",
       kMaxI32 - 9,
       0,
       20,
       10,
       {{"far left", {kMinI32, 0}, {100, 100}, 1.0}},
       true},
      {"y + height wraps onto a monitor at the negative end",
       0,
       kMaxI32 - 9,
       10,
       20,
       {{"far top", {0, kMinI32}, {100, 100}, 1.0}},
       true},
      {"without the wrap nothing would be on that monitor",
       kMaxI32 - 9,
       0,
       5,
       10,
       {{"far left", {kMinI32, 0}, {100, 100}, 1.0}},
       false},
      {"width of 2^32 - 1 lands one pixel left of x",
       0,
       0,
       kMaxU32,
       kMaxU32,
       {{"corner", {-10, -10}, {10, 10}, 1.0}},
       true},
      {"a monitor reaching the end of the range is measured exactly",
       kMaxI32,
       0,
       0,
       0,
       {{"far right", {kMaxI32 - 100, 0}, {200, 100}, 1.0}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SavedWindowState record{.width = c.width, .height = c.height, .x = c.x, .y = c.y};
    EXPECT_EQ(isOnAnyMonitor(c.monitors, record), c.onMonitor);
  }
}

// ---- Capture ------------------------------------------------------------------------------

// The window in a state that differs from kNormal in every captured field.
FakeWindow changedWindow() {
  FakeWindow window("main");
  // Both sides are above zero, because captureWindow does not take a size with a zero side.
  window.inner = {1500, 900};
  window.position = {-20, 70};
  window.visible = false;
  window.decorated = false;
  window.fullscreen = true;
  return window;
}

// The previous position stays at 40,30, since a capture leaves it to the move handler.
TEST(CaptureWindow, RefreshesEveryTrackedFieldOfANormalWindowButNotPrev) {
  auto window = changedWindow();
  auto record = kNormal;
  ASSERT_TRUE(captureWindow(window, record, TrackedAspects::all()));
  EXPECT_EQ(record, (SavedWindowState{.width = 1500,
                                      .height = 900,
                                      .x = -20,
                                      .y = 70,
                                      .prevX = 40,
                                      .prevY = 30,
                                      .maximized = false,
                                      .visible = false,
                                      .decorated = false,
                                      .fullscreen = true}));
  // The maximized and minimized states are asked first because they decide whether size and
  // position may be read at all; the flags follow, and the geometry comes last.
  EXPECT_EQ(window.queries, (Commands{"isMaximized", "isMinimized", "isFullscreen", "isDecorated",
                                      "isVisible", "innerSize", "outerPosition"}));
}

// In either state the reported size and place are not the ones to return to, so the record must
// keep the old ones. The query list shows that innerSize and outerPosition are not even asked.
TEST(CaptureWindow, KeepsTheLastNormalGeometryOfAMaximizedOrMinimizedWindow) {
  for (const bool maximized : {true, false}) {
    SCOPED_TRACE(maximized ? "maximized" : "minimized");
    auto window = changedWindow();
    // Exactly one of the two states is set in each round, so each is shown to be enough by itself.
    window.maximized = maximized;
    window.minimized = !maximized;
    auto record = kNormal;
    ASSERT_TRUE(captureWindow(window, record, TrackedAspects::all()));
    EXPECT_EQ(record.maximized, maximized);
    EXPECT_EQ(record.width, kNormal.width);
    EXPECT_EQ(record.height, kNormal.height);
    EXPECT_EQ(record.x, kNormal.x);
    EXPECT_EQ(record.y, kNormal.y);
    EXPECT_TRUE(record.fullscreen);  // the flags are still taken
    EXPECT_EQ(window.queries,
              (Commands{"isMaximized", "isMinimized", "isFullscreen", "isDecorated", "isVisible"}));
  }
}

// One zero side rejects the whole size: from 1500 by 0 the width must not be taken either, or the
// record would mix the sides of two different sizes.
TEST(CaptureWindow, NeverTakesASizeWithAZeroSide) {
  for (const PhysicalSize size : {PhysicalSize{0, 900}, PhysicalSize{1500, 0}, PhysicalSize{}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    auto window = changedWindow();
    window.inner = size;
    auto record = kNormal;
    ASSERT_TRUE(captureWindow(window, record, TrackedAspects::all()));
    EXPECT_EQ(record.width, kNormal.width);
    EXPECT_EQ(record.height, kNormal.height);
    EXPECT_EQ(record.x, -20);  // the position is still taken
  }
}

// captureWindow writes straight into the caller's record as it goes and does not roll back. A
// caller that gets a failure therefore holds a mix of new values from before the failing query and
// old ones from after it.
TEST(CaptureWindow, TheFirstFailingQueryEndsItAndKeepsWhatCameBefore) {
  struct FailCase {
    std::string failing;
    SavedWindowState expected;
  };
  // The record says maximized, the window is not: the answer is stored before the first flag
  // query, so every failure after the first two queries shows it.
  const auto base = with(kNormal, [](auto& r) { r.maximized = true; });
  const auto answered = with(kNormal, [](auto& r) { r.maximized = false; });
  // Each row adds the field read just before its failing query. When outerPosition fails, the
  // flags and the size 1500 by 900 are new, while x/y are still 200,150. A failing isMinimized
  // leaves even the maximized flag old, because that answer is stored after both queries have
  // succeeded.
  const std::vector<FailCase> cases = {
      {"isMaximized", base},
      {"isMinimized", base},
      {"isFullscreen", answered},
      {"isDecorated", with(answered, [](auto& r) { r.fullscreen = true; })},
      {"isVisible", with(answered,
                         [](auto& r) {
                           r.fullscreen = true;
                           r.decorated = false;
                         })},
      {"innerSize", with(answered,
                         [](auto& r) {
                           r.fullscreen = true;
                           r.decorated = false;
                           r.visible = false;
                         })},
      {"outerPosition", with(answered,
                             [](auto& r) {
                               r.fullscreen = true;
                               r.decorated = false;
                               r.visible = false;
                               r.width = 1500;
                               r.height = 900;
                             })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    auto window = changedWindow();
    window.failing = {c.failing};
    auto record = base;
    EXPECT_FALSE(captureWindow(window, record, TrackedAspects::all()));
    EXPECT_EQ(record, c.expected);
  }
}

TEST(CaptureWindow, AsksOnlyWhatTheTrackedAspectsNeed) {
  struct AskCase {
    TrackedAspects aspects;
    Commands queries;
  };
  // Size and position each need the maximized and minimized answers, to know whether the geometry
  // counts, even when the maximized aspect is not tracked. The maximized aspect alone has no use
  // for isMinimized.
  const std::vector<AskCase> cases = {
      {aspectsOf({Aspect::maximized}), {"isMaximized"}},
      {aspectsOf({Aspect::visible}), {"isVisible"}},
      {aspectsOf({Aspect::decorations, Aspect::fullscreen}), {"isFullscreen", "isDecorated"}},
      {aspectsOf({Aspect::size}), {"isMaximized", "isMinimized", "innerSize"}},
      {aspectsOf({Aspect::position}), {"isMaximized", "isMinimized", "outerPosition"}},
      {TrackedAspects(0), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspects.bits());
    auto window = changedWindow();
    auto record = kNormal;
    ASSERT_TRUE(captureWindow(window, record, c.aspects));
    EXPECT_EQ(window.queries, c.queries);
  }
  // Untracked aspects stay as they were.
  auto window = changedWindow();
  // The maximized state now holds back the size, but it must not be written to the record itself,
  // because that aspect is not tracked. So the whole record stays equal to kNormal.
  window.maximized = true;
  auto record = kNormal;
  ASSERT_TRUE(captureWindow(window, record, aspectsOf({Aspect::size})));
  EXPECT_EQ(record, kNormal);
}

// ---- Window-event handlers ----------------------------------------------------------------

class HandlerTest : public ::testing::Test {
 protected:
  // The handlers update an existing entry and do not create one, so each test starts with a record
  // for "main".
  void SetUp() override { put(state, "main", kNormal); }
  // Dereferences without a check; it may be called only while "main" has an entry, which SetUp
  // provides.
  SavedWindowState entry() { return *entryOf(state, "main"); }

  StoreState state;
  FakeWindow window{"main"};
};

// Each move shifts the recorded x/y into prev before storing the new place: 200,150 goes to prev
// when 300,400 arrives, and 300,400 follows when -8,-8 does. Unlike a resize, a move is recorded
// while the window is maximized, and this is how prev gets the place that restoreWindow uses for a
// maximized record.
TEST_F(HandlerTest, MovedKeepsThePreviousPositionInPrev) {
  onWindowMoved(window, "main", state, TrackedAspects::all(), {300, 400});
  EXPECT_EQ(entry(), with(kNormal, [](auto& r) {
              r.prevX = 200;
              r.prevY = 150;
              r.x = 300;
              r.y = 400;
            }));
  // Maximizing moves the window as well: prev then holds where it was before.
  window.maximized = true;
  onWindowMoved(window, "main", state, TrackedAspects::all(), {-8, -8});
  EXPECT_EQ(entry().prevX, 300);
  EXPECT_EQ(entry().prevY, 400);
  EXPECT_EQ(entry().x, -8);
}

TEST_F(HandlerTest, AReportOfThePlaceAlreadyOnRecordIsNoMove) {
  // A restored maximized window reports its maximized place again when it appears; the place
  // from before the maximizing must survive that.
  window.maximized = true;
  onWindowMoved(window, "main", state, TrackedAspects::all(), {-8, -8});
  // Were this repeat treated as a move, -8,-8 would be shifted into prev and 200,150 would be
  // lost.
  onWindowMoved(window, "main", state, TrackedAspects::all(), {-8, -8});
  EXPECT_EQ(entry().prevX, 200);
  EXPECT_EQ(entry().prevY, 150);
  EXPECT_EQ(entry().x, -8);
  EXPECT_EQ(entry().y, -8);
}

TEST_F(HandlerTest, MovedWhileMinimizedIsIgnoredButAFailedQueryCountsAsNotMinimized) {
  window.minimized = true;
  // Windows parks minimized windows at -32000,-32000; if that were recorded, the next restore
  // would find the window on no monitor.
  onWindowMoved(window, "main", state, TrackedAspects::all(), {-32000, -32000});
  EXPECT_EQ(entry(), kNormal);

  // The window is still minimized, but the handler can no longer find out. It then records the
  // move, since a failed query must not make it drop ordinary moves.
  window.failing = {"isMinimized"};
  onWindowMoved(window, "main", state, TrackedAspects::all(), {5, 6});
  EXPECT_EQ(entry().x, 5);
}

// The resize handler has no zero check of its own: a width of 0 is stored here, where
// captureWindow would keep the old size.
TEST_F(HandlerTest, ResizedStoresAnySizeOfANormalWindow) {
  onWindowResized(window, "main", state, TrackedAspects::all(), {0, 333});
  EXPECT_EQ(entry(), with(kNormal, [](auto& r) {
              r.width = 0;
              r.height = 333;
            }));
}

// The size on record must stay the normal one, so that a window restored as maximized has a
// sensible size to go back to.
TEST_F(HandlerTest, ResizedIsIgnoredWhileMaximizedOrMinimized) {
  for (const bool maximized : {true, false}) {
    window.maximized = maximized;
    window.minimized = !maximized;
    onWindowResized(window, "main", state, TrackedAspects::all(), {1920, 1040});
    EXPECT_EQ(entry(), kNormal);
  }
}

// Both states are really set, so storing 640 shows that the failed answers were taken as false and
// not as a reason to skip the event.
TEST_F(HandlerTest, ResizedCountsFailedQueriesAsFalse) {
  window.maximized = true;
  window.minimized = true;
  window.failing = {"isMaximized", "isMinimized"};
  onWindowResized(window, "main", state, TrackedAspects::all(), {640, 480});
  EXPECT_EQ(entry().width, 640u);
}

// A move needs the position aspect and a resize the size aspect; each handler is given just the
// other's and must do nothing. Events for a label without an entry are dropped, the close request
// included.
TEST_F(HandlerTest, HandlersFollowOnlyTheirOwnAspectAndLabel) {
  onWindowMoved(window, "main", state, aspectsOf({Aspect::size}), {1, 1});
  onWindowResized(window, "main", state, aspectsOf({Aspect::position}), {2, 2});
  EXPECT_EQ(entry(), kNormal);

  onWindowMoved(window, "other", state, TrackedAspects::all(), {1, 1});
  onWindowResized(window, "other", state, TrackedAspects::all(), {2, 2});
  onCloseRequested(window, "other", state, TrackedAspects::all());
  EXPECT_EQ(entryOf(state, "other"), std::nullopt);  // no entry is made up
}

TEST_F(HandlerTest, NothingIsRecordedWhileARestoreHoldsTheGuard) {
  {
    // Stands in for a running restore. The guard is released at the end of the block, after which
    // the same move is recorded.
    auto held = state.guard.hold();
    onWindowMoved(window, "main", state, TrackedAspects::all(), {1, 1});
    onWindowResized(window, "main", state, TrackedAspects::all(), {2, 2});
    EXPECT_TRUE(window.queries.empty());  // the guard is tested before anything else
  }
  EXPECT_EQ(entry(), kNormal);
  onWindowMoved(window, "main", state, TrackedAspects::all(), {1, 1});
  EXPECT_EQ(entry().x, 1);
}

TEST_F(HandlerTest, CloseRequestedCapturesAndIgnoresAFailure) {
  // The close request captures this window, which differs from the kNormal record in size, place
  // and flags.
  window = changedWindow();
  onCloseRequested(window, "main", state, TrackedAspects::all());
  EXPECT_EQ(entry().width, 1500u);
  EXPECT_TRUE(entry().fullscreen);

  // Puts the old record back; otherwise the values from the first capture would hide what the
  // second, failing one wrote.
  put(state, "main", kNormal);
  // isVisible comes after the full-screen and decoration queries and before the size, so the
  // capture stops halfway and the entry keeps what was read up to there.
  window.failing = {"isVisible"};
  onCloseRequested(window, "main", state, TrackedAspects::all());
  EXPECT_TRUE(entry().fullscreen);          // taken before the failure
  EXPECT_EQ(entry().width, kNormal.width);  // not reached
}

// ---- A restored size the window could not take ------------------------------------------

// The record's size stands while the window keeps the size it got in its place (a minimum the
// record is below, a smaller screen, another scale factor); the user's own change of size counts.
TEST(RestoredSizeHold, TheRecordKeepsTheUsersSizeUntilTheUserChangesIt) {
  struct Case {
    const char* name;
    std::vector<PhysicalSize> resizes;  // reported after the restore, in order
    PhysicalSize atClose;               // the window's size when it closes
    PhysicalSize recorded;              // what the record holds then
  };
  const PhysicalSize user{1024, 700};    // kNormal's size
  const PhysicalSize given{1440, 1040};  // the minimum at scale 2
  const std::vector<Case> cases = {
      {"the window takes the size, then the user resizes",
       {user, {900, 650}},
       {900, 650},
       {900, 650}},
      {"the window is given another size", {given}, given, user},
      {"the size it was given, reported again", {given, given}, given, user},
      {"the user resizes after the given size", {given, {1500, 1100}}, {1500, 1100}, {1500, 1100}},
      {"the user resizes and goes back to the given size",
       {given, {1500, 1100}, given},
       given,
       given},
      {"no size reported before the close", {}, {800, 600}, {800, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreState state;
    put(state, "main", kNormal);
    FakeWindow window("main");
    ASSERT_TRUE(restoreWindow(window, state, TrackedAspects::all()));
    for (const auto& size : c.resizes) {
      window.inner = size;
      onWindowResized(window, "main", state, TrackedAspects::all(), size);
    }
    window.inner = c.atClose;
    onCloseRequested(window, "main", state, TrackedAspects::all());
    const auto entry = entryOf(state, "main");
    ASSERT_TRUE(entry);
    EXPECT_EQ((PhysicalSize{entry->width, entry->height}), c.recorded);
  }
}

// A window that takes its size at once (Windows) reports no resize for the restore's size: what
// it has right after the restore settles the hold, and the user's first resize afterwards counts,
// or, when it got another size, the record's stands until the user changes that one.
TEST(RestoredSizeHold, AWindowThatTakesItsSizeAtOnceSettlesItAtTheRestore) {
  const PhysicalSize given{1440, 1040};
  const struct {
    const char* name;
    std::optional<PhysicalSize> imposed;  // the size the window takes instead of the record's
    std::vector<PhysicalSize> resizes;    // reported after the restore, in order
    PhysicalSize recorded;
  } cases[] = {
      {"the record's size taken, then the user's", std::nullopt, {{900, 650}}, {900, 650}},
      {"another size given, nothing changed", given, {}, {kNormal.width, kNormal.height}},
      {"another size given, then the user's", given, {{900, 650}}, {900, 650}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreState state;
    put(state, "main", kNormal);
    FakeWindow window("main");
    window.sizeAtOnce = true;
    window.imposedSize = c.imposed;
    ASSERT_TRUE(restoreWindow(window, state, TrackedAspects::all()));
    for (const auto& size : c.resizes) {
      window.inner = size;
      onWindowResized(window, "main", state, TrackedAspects::all(), size);
    }
    onCloseRequested(window, "main", state, TrackedAspects::all());
    const auto entry = entryOf(state, "main");
    ASSERT_TRUE(entry);
    EXPECT_EQ((PhysicalSize{entry->width, entry->height}), c.recorded);
  }
}

TEST(RestoredSizeHold, MaximizingAndComingBackToTheGivenSizeKeepsTheRecord) {
  StoreState state;
  put(state, "main", kNormal);
  FakeWindow window("main");
  ASSERT_TRUE(restoreWindow(window, state, TrackedAspects::all()));
  window.inner = {1440, 1040};
  onWindowResized(window, "main", state, TrackedAspects::all(), window.inner);
  window.maximized = true;
  window.inner = {1920, 1080};
  onWindowResized(window, "main", state, TrackedAspects::all(), window.inner);
  window.maximized = false;
  window.inner = {1440, 1040};
  onWindowResized(window, "main", state, TrackedAspects::all(), window.inner);
  onCloseRequested(window, "main", state, TrackedAspects::all());
  EXPECT_EQ(entryOf(state, "main"), kNormal);
}

// ---- A windowing system that keeps the window's place (Wayland) ---------------------------

TEST(UnknownPosition, IsNeitherAppliedNorReadAndTheFilesPlaceStays) {
  StoreState state;
  put(state, "main", kNormal);
  FakeWindow window("main");
  window.placeKnown = false;
  window.position = {0, 0};  // what a toolkit reports there
  ASSERT_TRUE(restoreWindow(window, state, TrackedAspects::all()));
  for (const auto& command : window.commands) {
    EXPECT_FALSE(command.starts_with("setOuterPosition")) << command;
  }
  onWindowMoved(window, "main", state, TrackedAspects::all(), {0, 0});
  // The window takes the record's size, then the user makes it larger.
  onWindowResized(window, "main", state, TrackedAspects::all(), {kNormal.width, kNormal.height});
  window.inner = {1100, 750};
  onWindowResized(window, "main", state, TrackedAspects::all(), window.inner);
  onCloseRequested(window, "main", state, TrackedAspects::all());
  EXPECT_EQ(entryOf(state, "main"), with(kNormal, [](auto& r) {
              r.width = 1100;
              r.height = 750;
            }));

  // A first record takes no place either.
  StoreState fresh;
  FakeWindow newWindow("main");
  newWindow.placeKnown = false;
  newWindow.position = {37, 41};
  ASSERT_TRUE(restoreWindow(newWindow, fresh, TrackedAspects::all()));
  const auto first = entryOf(fresh, "main");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->x, 0);
  EXPECT_EQ(first->y, 0);
  EXPECT_EQ(std::count(newWindow.queries.begin(), newWindow.queries.end(), "outerPosition"), 0);
}

}  // namespace
}  // namespace corvelle::window_state
