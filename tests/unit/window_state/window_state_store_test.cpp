// The store as a whole: load at start, attach when a window is created, the handlers while it
// runs, the save at exit, and the page-bridge operations, against fake windows and a temporary
// configuration folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window_state/window_state_file.h"
#include "platform/window_state/window_state_store.h"
#include "tests/unit/support/fake_window.h"
#include "tests/unit/window_state/hang_watchdog.h"

namespace corvelle::window_state {
namespace {

namespace fs = std::filesystem;
using corvelle::testing::FakeWindow;
using shell::WindowEvent;
using shell::WindowEventKind;
using Commands = std::vector<std::string>;

// Position and previous position differ on purpose: a test can then tell whether a restore used
// 200,150 or 40,30. Since the record is not maximized, a restore moves the window to x and y.
const SavedWindowState kSaved{.width = 1024,
                              .height = 700,
                              .x = 200,
                              .y = 150,
                              .prevX = 40,
                              .prevY = 30,
                              .maximized = false,
                              .visible = true,
                              .decorated = true,
                              .fullscreen = false};

// Each test works in its own folder and passes environment_ to the keeper on every call. The
// callbacks in it read the fixture's members when they are called, so a test can change
// folderResolves_ or open_ between two keeper calls and the next call sees the change.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run in parallel processes out of each other's
    // folders. A leftover folder of the same name is removed first, so a test starts without a
    // state file.
    root_ = fs::temp_directory_path() /
            ("window-state-store-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Only root_ exists after SetUp. This path is left uncreated, so a save has to make the
    // folders itself unless the test has called writeFile.
    configDir_ = root_ / "config" / "com.corvelle.app";
    environment_.configDir = [this]() -> Result<fs::path> {
      if (!folderResolves_) {
        return makeError("no roaming application-data folder");
      }
      return configDir_;
    };
    environment_.openWindows = [this] { return open_; };
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path file() const { return configDir_ / ".window-state.json"; }
  // Gives the exact bytes for comparisons with formatted text, and an empty string when the file
  // cannot be opened.
  std::string readFile() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void writeFile(const std::string& text) {
    fs::create_directories(configDir_);
    // The stream is a temporary, so the text is flushed and the file closed by the end of this
    // statement, before a keeper loads it. Opening it also truncates what an earlier call or save
    // left there.
    std::ofstream(file(), std::ios::binary) << text;
  }
  // Reads the path directly, without going through environment_.configDir, so it works even while
  // folderResolves_ is false. A file that does not parse fails the test but still yields an empty
  // map, so the remaining checks run.
  WindowStateMap fileEntries() const {
    auto parsed = readWindowStateFile(file());
    EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    return parsed.ok() ? *parsed : WindowStateMap{};
  }
  // Only puts the window in the list of open ones. The test must still call attachWindow, and must
  // clear open_ to make the window count as gone.
  std::shared_ptr<FakeWindow> openWindow(const std::string& label) {
    auto window = std::make_shared<FakeWindow>(label);
    open_.push_back(window);
    return window;
  }

  fs::path root_;
  fs::path configDir_;
  bool folderResolves_ = true;
  std::vector<std::shared_ptr<shell::Window>> open_;
  StoreEnvironment environment_;
};

TEST_F(StoreTest, FirstRunRecordsTheWindowAndCreatesTheFileAtExit) {
  WindowStateKeeper keeper;
  keeper.loadWindowStates(environment_);
  EXPECT_TRUE(keeper.entries().empty());

  auto window = openWindow("main");
  keeper.attachWindow(window);
  // With no saved entry there is nothing to restore, so the window is only shown and focused. The
  // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(window->commands, (Commands{"show", "setFocus"}));
  EXPECT_EQ(window->listenerCount(), 1u);
  EXPECT_EQ(keeper.entries().at("main"),
            (SavedWindowState{.width = 1280, .height = 840, .x = 100, .y = 60}));

  // The user moves and resizes, then closes: the close refreshes the entry, the window goes,
  // and the exit writes the table as it stands.
  window->emit({WindowEventKind::moved, {300, 200}, {}});
  window->emit({WindowEventKind::resized, {}, {1000, 700}});
  // The refresh on closing asks the window for its geometry, so the fake has to report the same
  // values the two events carried.
  window->position = {300, 200};
  window->inner = {1000, 700};
  window->emit({WindowEventKind::closeRequested, {}, {}});
  open_.clear();
  keeper.applicationExited(environment_);

  // The previous position comes from the move: the entry held 100,60 when the event for 300,200
  // arrived, so 100,60 went to prevX and prevY. The refresh at closing finds 300,200 again and
  // leaves them alone.
  EXPECT_EQ(
      readFile(),
      formatWindowStateText(
          {{"main",
            SavedWindowState{
                .width = 1000, .height = 700, .x = 300, .y = 200, .prevX = 100, .prevY = 60}}}));
}

TEST_F(StoreTest, AMaximizedWindowComesBackWhereItWasBeforeMaximizing) {
  {
    // The first keeper lives only in this block, so the next run can learn about the window from
    // nothing but the file.
    WindowStateKeeper keeper;
    keeper.loadWindowStates(environment_);
    auto window = openWindow("main");
    keeper.attachWindow(window);
    window->emit({WindowEventKind::moved, {300, 200}, {}});
    window->emit({WindowEventKind::resized, {}, {1000, 700}});
    // Maximizing moves and resizes the window; only the move is recorded.
    window->maximized = true;
    window->emit({WindowEventKind::moved, {-8, -8}, {}});
    window->emit({WindowEventKind::resized, {}, {1936, 1056}});
    window->emit({WindowEventKind::closeRequested, {}, {}});
    open_.clear();
    keeper.applicationExited(environment_);
  }
  // The move to -8,-8 pushes 300,200 into the previous position, while the resize to 1936 by 1056
  // is dropped because the window is maximized. The size therefore stays at 1000 by 700.
  const SavedWindowState expected{.width = 1000,
                                  .height = 700,
                                  .x = -8,
                                  .y = -8,
                                  .prevX = 300,
                                  .prevY = 200,
                                  .maximized = true};
  EXPECT_EQ(fileEntries(), (WindowStateMap{{"main", expected}}));

  WindowStateKeeper nextRun;
  nextRun.loadWindowStates(environment_);
  auto window = openWindow("main");
  nextRun.attachWindow(window);
  // For a maximized record the restore uses prevX and prevY, 300,200, instead of the stored -8,-8.
  // Position and size are set before maximizing, so that leaving the maximized state brings back
  // the normal geometry.
  EXPECT_EQ(window->commands,
            (Commands{"setDecorations true", "setOuterPosition 300,200", "setInnerSize 1000,700",
                      "maximize", "setFullscreen false", "show", "setFocus"}));
}

TEST_F(StoreTest, AMinimizedWindowKeepsItsLastNormalGeometry) {
  writeFile(formatWindowStateText({{"main", kSaved}}));
  WindowStateKeeper keeper;
  keeper.loadWindowStates(environment_);
  auto window = openWindow("main");
  keeper.attachWindow(window);
  window->minimized = true;
  // The fake reports the minimized geometry when asked as well as in the events, so both the
  // handlers and the refresh at closing have to ignore it.
  window->position = {-32000, -32000};
  window->inner = {160, 28};
  window->emit({WindowEventKind::moved, {-32000, -32000}, {}});
  window->emit({WindowEventKind::resized, {}, {160, 28}});
  window->emit({WindowEventKind::closeRequested, {}, {}});
  open_.clear();
  keeper.applicationExited(environment_);
  EXPECT_EQ(fileEntries(), (WindowStateMap{{"main", kSaved}}));
}

TEST_F(StoreTest, AWindowStillOpenAtExitIsRefreshedAndOthersAreWrittenBackUnchanged) {
  // No window with this label is opened. Its far-off position and hidden state must survive the
  // load and the save without being corrected.
  const SavedWindowState ghost{.width = 10, .height = 20, .x = -30000, .visible = false};
  writeFile(formatWindowStateText({{"main", kSaved}, {"ghost", ghost}}));
  WindowStateKeeper keeper;
  keeper.loadWindowStates(environment_);
  auto window = openWindow("main");
  keeper.attachWindow(window);
  window->inner = {900, 600};  // changed without an event reaching the store
  window->fullscreen = true;
  keeper.applicationExited(environment_);
  // The previous position stays 40,30, because the refresh finds the window at the 200,150 already
  // in the entry.
  auto refreshed = kSaved;
  refreshed.width = 900;
  refreshed.height = 600;
  refreshed.x = 200;  // the restore put it there
  refreshed.fullscreen = true;
  EXPECT_EQ(fileEntries(), (WindowStateMap{{"main", refreshed}, {"ghost", ghost}}));
}

TEST_F(StoreTest, AFailingCaptureAtSaveWritesNothing) {
  const std::string old = formatWindowStateText({{"main", kSaved}});
  writeFile(old);
  WindowStateKeeper keeper;
  keeper.loadWindowStates(environment_);
  auto window = openWindow("main");
  keeper.attachWindow(window);
  // One failing query is enough to give up the whole save. The exit must also leave the old file
  // in place, which the byte comparison shows.
  window->failing = {"isVisible"};
  EXPECT_FALSE(keeper.saveWindowStates(environment_, TrackedAspects::all()));
  keeper.applicationExited(environment_);
  EXPECT_EQ(readFile(), old);
}

TEST_F(StoreTest, WithoutAConfigurationFolderNothingIsLoadedOrSaved) {
  writeFile(formatWindowStateText({{"main", kSaved}}));
  // The file is there and valid, so the empty table below can only come from the folder lookup
  // failing.
  folderResolves_ = false;
  WindowStateKeeper keeper;
  keeper.loadWindowStates(environment_);
  EXPECT_TRUE(keeper.entries().empty());
  auto window = openWindow("main");
  keeper.attachWindow(window);
  EXPECT_EQ(window->commands, (Commands{"show", "setFocus"}));  // a first record
  EXPECT_FALSE(keeper.saveWindowStates(environment_, TrackedAspects::all()));
  EXPECT_EQ(fileEntries(), (WindowStateMap{{"main", kSaved}}));
}

TEST_F(StoreTest, AFolderThatCannotBeCreatedEndsTheSave) {
  // A plain file in place of a parent folder makes folder creation fail for any user, whereas
  // removed permissions would not stop root.
  std::ofstream(root_ / "config") << "a file where the folder should be";
  WindowStateKeeper keeper;
  keeper.loadWindowStates(environment_);
  keeper.attachWindow(openWindow("main"));
  EXPECT_FALSE(keeper.saveWindowStates(environment_, TrackedAspects::all()));
}

TEST_F(StoreTest, ADamagedFileStartsAnEmptyTableAndHealsAtTheNextExit) {
  // The damage includes a negative width, a stray comma after a complete object and a text cut off
  // after 40 characters. None of them may yield a partial table.
  const std::vector<std::string> damagedTexts = {
      "", "{\"main\": {\"width\": -1}}", formatWindowStateText({{"main", kSaved}}) + ",",
      formatWindowStateText({{"main", kSaved}}).substr(0, 40)};
  for (const auto& damaged : damagedTexts) {
    SCOPED_TRACE(damaged);
    writeFile(damaged);
    WindowStateKeeper keeper;
    keeper.loadWindowStates(environment_);
    EXPECT_TRUE(keeper.entries().empty());
    // The fixture is shared by all passes of the loop, so the previous pass's "main" window has to
    // go before a new one opens under the same label.
    open_.clear();
    auto window = openWindow("main");
    keeper.attachWindow(window);
    EXPECT_EQ(window->commands, (Commands{"show", "setFocus"}));
    keeper.applicationExited(environment_);
    EXPECT_EQ(fileEntries().count("main"), 1u);
  }
}

// An entry equal to a default SavedWindowState is also what a window gets when its restore is
// skipped or fails. Read from the file, it must lead to a first record of the real geometry, not
// to a restore.
TEST_F(StoreTest, ADefaultRecordInTheFileCountsAsNone) {
  writeFile(formatWindowStateText({{"main", SavedWindowState{}}}));
  WindowStateKeeper keeper;
  keeper.loadWindowStates(environment_);
  auto window = openWindow("main");
  keeper.attachWindow(window);
  EXPECT_EQ(window->commands, (Commands{"show", "setFocus"}));
  EXPECT_EQ(keeper.entries().at("main").width, 1280u);
}

// An excluded label gets no entry, listener or command. A label in skipRestoreLabels is left
// untouched at attach, without even a query, but gets a default entry and a listener, so later
// events are recorded.
TEST_F(StoreTest, AttachHonoursExcludedAndUnrestoredLabels) {
  WindowStateKeeper keeper(
      WindowStateSettings{.excludedLabels = {"tool"}, .skipRestoreLabels = {"splash"}});
  auto tool = openWindow("tool");
  auto splash = openWindow("splash");
  keeper.attachWindow(tool);
  keeper.attachWindow(splash);
  EXPECT_TRUE(tool->commands.empty());
  EXPECT_EQ(tool->listenerCount(), 0u);
  EXPECT_EQ(keeper.entries().count("tool"), 0u);
  EXPECT_TRUE(splash->commands.empty());
  EXPECT_TRUE(splash->queries.empty());
  EXPECT_EQ(splash->listenerCount(), 1u);
  EXPECT_EQ(keeper.entries().at("splash"), SavedWindowState{});
  splash->emit({WindowEventKind::moved, {5, 6}, {}});
  EXPECT_EQ(keeper.entries().at("splash").x, 5);
}

TEST_F(StoreTest, AFailedRestoreStillGivesTheWindowAnEntryAndFollowsIt) {
  WindowStateKeeper keeper;
  auto window = openWindow("main");
  // With an empty table the attach tries to record the window, and this query fails. The default
  // entry and the listener must be set up regardless, or the resize below would be lost.
  window->failing = {"innerSize"};
  keeper.attachWindow(window);
  EXPECT_EQ(keeper.entries().at("main"), SavedWindowState{});
  window->emit({WindowEventKind::resized, {}, {800, 600}});
  EXPECT_EQ(keeper.entries().at("main").width, 800u);
}

TEST_F(StoreTest, EventsAWindowEmitsDuringARestoreAreNotRecorded) {
  writeFile(formatWindowStateText({{"main", kSaved}}));
  WindowStateKeeper keeper;
  keeper.loadWindowStates(environment_);
  auto window = openWindow("main");
  keeper.attachWindow(window);
  // A later restore (the page-bridge operation) with a window that reports every move and resize
  // while the command runs.
  window->synchronousEvents = true;
  window->commands.clear();
  {
    // Turns such a hang into a reported failure. The block confines the watch to the restore call.
    testing::HangWatchdog watchdog("a handler ran into the restore's table lock");
    ASSERT_TRUE(keeper.restoreWindow(*window, TrackedAspects::all()));
  }
  // These are the seven commands of a maximized restore without "maximize".
  EXPECT_EQ(window->commands.size(), 6u);
  // The previous position is part of the comparison: a recorded move could have replaced 40,30.
  EXPECT_EQ(keeper.entries().at("main"), kSaved);
  // The same events outside a restore are recorded.
  ASSERT_TRUE(window->setOuterPosition({1, 2}));
  EXPECT_EQ(keeper.entries().at("main").x, 1);
}

TEST_F(StoreTest, EventsOfOtherKindsAndOfAGoneWindowChangeNothing) {
  WindowStateKeeper keeper;
  auto window = openWindow("main");
  keeper.attachWindow(window);
  const auto before = keeper.entries();
  // The event carries a non-zero position and size, so a handler that stored them without looking
  // at the kind would show up.
  window->emit({WindowEventKind::destroyed, {9, 9}, {9, 9}});
  EXPECT_EQ(keeper.entries(), before);
}

// ---- Page-bridge operations ---------------------------------------------------------------

TEST_F(StoreTest, OffersItsThreePageBridgeOperations) {
  WindowStateKeeper keeper;
  auto window = openWindow("main");
  keeper.attachWindow(window);

  // The answer has two layers: an empty optional for an operation the keeper does not know,
  // otherwise a result holding a value or an error. Both are checked before the double
  // dereference.
  auto name = keeper.invoke("filename", nlohmann::json::object(), environment_);
  ASSERT_TRUE(name && name->ok());
  EXPECT_EQ(**name, ".window-state.json");

  auto saved = keeper.invoke("save_window_state", {{"flags", 63}}, environment_);
  ASSERT_TRUE(saved && saved->ok()) << saved->error().message;
  EXPECT_EQ(fileEntries().count("main"), 1u);

  window->commands.clear();
  // Flag value 1 selects the size alone, so the window is neither moved, shown nor focused. The
  // size is the one recorded at attach.
  auto restored = keeper.invoke("restore_state", {{"label", "main"}, {"flags", 1}}, environment_);
  ASSERT_TRUE(restored && restored->ok()) << restored->error().message;
  EXPECT_EQ(window->commands, Commands{"setInnerSize 1280,840"});

  EXPECT_EQ(keeper.invoke("forget_window_state", {}, environment_), std::nullopt);
}

TEST_F(StoreTest, RefusesBadPageBridgeArguments) {
  WindowStateKeeper keeper;
  keeper.attachWindow(openWindow("main"));
  // For flags the cases cover a missing value, arguments that are no object, a negative number,
  // 4294967296 (one more than 32 unsigned bits hold), a string and a fraction. For the label they
  // cover a missing one, a number and one with no open window.
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"save_window_state", nlohmann::json::object()},
      {"save_window_state", nullptr},
      {"save_window_state", {{"flags", -1}}},
      {"save_window_state", {{"flags", 4294967296}}},
      {"save_window_state", {{"flags", "63"}}},
      {"save_window_state", {{"flags", 1.5}}},
      {"restore_state", {{"flags", 63}}},
      {"restore_state", {{"label", 5}, {"flags", 63}}},
      {"restore_state", {{"label", "main"}}},
      {"restore_state", {{"label", "elsewhere"}, {"flags", 63}}},
  };
  for (const auto& [operation, arguments] : cases) {
    SCOPED_TRACE(operation + " " + arguments.dump());
    auto answer = keeper.invoke(operation, arguments, environment_);
    // Bad arguments to a known operation must give an error, not the empty optional of an unknown
    // one. Both checks are assertions because the lines after them dereference the answer and read
    // its error.
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    EXPECT_FALSE(answer->error().message.empty());
  }
  // Nothing in this test writes the file beforehand, so its absence shows that no refused save got
  // as far as writing.
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace corvelle::window_state
