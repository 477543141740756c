#include <gtest/gtest.h>

#include "config/app_config.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "tests/unit/support/fake_backend.h"
#include "tests/unit/support/fake_folders.h"
#include "tests/unit/support/recording_component.h"

namespace corvelle::shell {
namespace {

using corvelle::testing::EventLog;
using corvelle::testing::FakeBackend;
using corvelle::testing::FakeBackendState;
using corvelle::testing::RecordingComponent;

WindowAttributes windowAttributes(std::string label, std::string title = "") {
  WindowAttributes attributes;
  attributes.label = std::move(label);
  attributes.title = std::move(title);
  return attributes;
}

class AppCoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<const AppConfig> config(PermissionCatalogue catalogue = programPermissions()) {
    auto record = assembleAppConfig(std::make_shared<corvelle::testing::FakeFolders>());
    record.permissions = std::move(catalogue);
    return std::make_shared<const AppConfig>(std::move(record));
  }

  AppBuilder builder() { return AppBuilder(std::make_unique<FakeBackend>(state)); }

  RecordingComponent* add(AppBuilder& b, const std::string& name) {
    auto component = std::make_unique<RecordingComponent>(name, log);
    RecordingComponent* raw = component.get();
    b.addComponent(std::move(component));
    return raw;
  }

  std::shared_ptr<FakeBackendState> state = std::make_shared<FakeBackendState>();
  EventLog log = std::make_shared<std::vector<std::string>>();
};

TEST_F(AppCoreTest, ComponentsStartInRegistrationOrderAndHearEveryWindowAndTheExit) {
  AppBuilder b = builder();
  add(b, "first");
  add(b, "second");
  b.setup([](const AppHandle& app) {
    auto window = app.createWindow(windowAttributes("main"));
    return window ? Status::success() : Status(window.error());
  });
  state->whileRunning = [](AppCore& core) { core.windowDestroyed(*core.findWindow("main")); };
  auto app = b.build(config(), {"corvelle"});
  ASSERT_TRUE(app.ok()) << app.error().message;
  auto status = app->run();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(*log, (std::vector<std::string>{"start first", "start second", "window first main",
                                            "window second main", "exit first", "exit second"}));
  EXPECT_EQ(state->readyWindows, std::vector<std::string>{"main"});
}

// A platform without a form of some component yet leaves its slot empty: the others keep their
// order and every walk over the components (start, windows, lookups, exit) passes the gap.
TEST_F(AppCoreTest, AnEmptyComponentSlotIsSkippedAndTheOthersKeepTheirOrder) {
  AppBuilder b = builder();
  b.addComponent(nullptr);
  add(b, "first");
  b.addComponent(nullptr);
  add(b, "second");
  b.setup([](const AppHandle& app) {
    EXPECT_NE(app.findComponent("second"), nullptr);
    EXPECT_EQ(app.findComponent("missing"), nullptr);
    auto window = app.createWindow(windowAttributes("main"));
    return window ? Status::success() : Status(window.error());
  });
  state->whileRunning = [](AppCore& core) { core.windowDestroyed(*core.findWindow("main")); };
  auto app = b.build(config(), {"corvelle"});
  ASSERT_TRUE(app.ok()) << app.error().message;
  auto status = app->run();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*log, (std::vector<std::string>{"start first", "start second", "window first main",
                                            "window second main", "exit first", "exit second"}));
}

TEST_F(AppCoreTest, AComponentThatCannotStartStopsTheBuildBeforeTheBackendStarts) {
  state->onInitialize = [this] { log->push_back("initialize backend"); };
  AppBuilder b = builder();
  add(b, "first")->failStart = true;
  add(b, "second");
  auto app = b.build(config(), {});
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "first could not start");
  EXPECT_EQ(*log, std::vector<std::string>{"start first"});
}

// The toolkit starts behind the components, so that the first of them can end a second start
// of the program before a display is opened.
TEST_F(AppCoreTest, TheBackendStartsAfterEveryComponentAndItsFailureStopsTheBuild) {
  state->failInitialize = "cannot open a display";
  state->onInitialize = [this] { log->push_back("initialize backend"); };
  AppBuilder b = builder();
  add(b, "first");
  add(b, "second");
  auto app = b.build(config(), {});
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "cannot open a display");
  EXPECT_EQ(*log, (std::vector<std::string>{"start first", "start second", "initialize backend"}));
}

TEST_F(AppCoreTest, AFailedSetUpEndsTheRunWithoutTheExitNotice) {
  AppBuilder b = builder();
  add(b, "first");
  b.setup([](const AppHandle&) { return Status(makeError("no web engine")); });
  auto app = b.build(config(), {});
  ASSERT_TRUE(app.ok());
  auto status = app->run();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "no web engine");
  EXPECT_EQ(*log, std::vector<std::string>{"start first"});
}

TEST_F(AppCoreTest, ExitAndRestartRequestsEndTheLoopThroughTheExitNotice) {
  AppBuilder b = builder();
  add(b, "first");
  b.setup([](const AppHandle& app) {
    app.restart();
    return Status::success();
  });
  auto app = b.build(config(), {"corvelle", "arg"});
  ASSERT_TRUE(app.ok());
  auto status = app->run();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(log->back(), "exit first");
  EXPECT_TRUE(state->restarted);
  EXPECT_EQ(state->ends, std::vector<std::string>{"ask 0"});
  // The same program file, started by the same name with the same arguments.
  EXPECT_EQ(state->restartProgram, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(state->restartArguments, (std::vector<std::string>{"corvelle", "arg"}));
}

// "Stay" on the page's question keeps the program as it was: the loop goes on, and a later end
// of any kind is no restart.
TEST_F(AppCoreTest, ARestartThatThePageDeclinesRestartsNothing) {
  AppBuilder b = builder();
  add(b, "first");
  state->pagesStay = true;
  b.setup([](const AppHandle& app) {
    app.restart();
    return Status::success();
  });
  state->whileRunning = [](AppCore& core) {
    core.requestRestart();
    // The session's end: the pages are not asked, and the loop ends.
    core.requestOrderlyExit(0);
  };
  auto app = b.build(config(), {"corvelle"});
  ASSERT_TRUE(app.ok());
  auto status = app->run();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(state->ends, (std::vector<std::string>{"ask 0", "ask 0", "no question 0"}));
  EXPECT_EQ(log->back(), "exit first");
  EXPECT_FALSE(state->restarted);
}

// A restart lets go of the pages as a close does: when a page keeps the writer (they chose to
// stay), nothing restarts and the program runs on.
TEST_F(AppCoreTest, ARestartHappensOnlyWhenThePagesLetGo) {
  for (const bool stay : {true, false}) {
    SCOPED_TRACE(stay ? "the page keeps the writer" : "the page lets go");
    state = std::make_shared<FakeBackendState>();
    state->pagesStay = stay;
    AppBuilder b = builder();
    b.setup([](const AppHandle& app) {
      app.restart();
      return Status::success();
    });
    auto app = b.build(config(), {"corvelle"});
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(app->run().ok());
    EXPECT_EQ(state->ends, std::vector<std::string>{"ask 0"});
    EXPECT_EQ(state->restarted, !stay);
  }
}

// The session's end gives the exit notice while the loop still runs, since the system may end the
// process before the loop comes round again; when the loop does end, nobody hears it twice.
TEST_F(AppCoreTest, TheSessionsEndGivesTheExitNoticeOnceBeforeTheLoopEnds) {
  AppBuilder b = builder();
  add(b, "first");
  add(b, "second");
  b.setup([](const AppHandle& app) {
    auto window = app.createWindow(windowAttributes("main"));
    return window ? Status::success() : Status(window.error());
  });
  state->whileRunning = [this](AppCore& core) {
    core.endSession();
    log->push_back("session ended");
    core.endSession();
    core.windowDestroyed(*core.findWindow("main"));
  };
  auto app = b.build(config(), {"corvelle"});
  ASSERT_TRUE(app.ok()) << app.error().message;
  auto status = app->run();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(*log, (std::vector<std::string>{"start first", "start second", "window first main",
                                            "window second main", "exit first", "exit second",
                                            "session ended"}));
}

TEST_F(AppCoreTest, WindowLabelsAreUnique) {
  auto app = builder().build(config(), {});
  ASSERT_TRUE(app.ok());
  AppHandle handle = app->handle();
  ASSERT_TRUE(handle.createWindow(windowAttributes("main")).ok());
  EXPECT_FALSE(handle.createWindow(windowAttributes("main")).ok());
  EXPECT_NE(handle.findWindow("main"), nullptr);
  EXPECT_EQ(handle.findWindow("other"), nullptr);
}

struct BridgeCase {
  std::string window;
  std::string page;
  std::string wireName;
  std::optional<nlohmann::json> answer;  // nullopt: the call fails with `failure`
  std::string failure;
};

class BridgeDispatch : public AppCoreTest, public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(BridgeDispatch, ChecksThenDispatches) {
  const BridgeCase& c = GetParam();
  PermissionCatalogue catalogue = programPermissions();
  // A granted operation that no component offers.
  catalogue.permissions.push_back({"core:window:allow-fly", {"window|fly"}});
  catalogue.permissions.push_back({"ghost:allow-boo", {"ghost|boo"}});
  catalogue.sets[0].permissions.push_back("core:window:allow-fly");
  catalogue.sets[0].permissions.push_back("ghost:allow-boo");
  auto app = builder().build(config(catalogue), {});
  ASSERT_TRUE(app.ok());
  auto window = app->handle().createWindow(windowAttributes(c.window, "Corvelle 0.1.2"));
  ASSERT_TRUE(window.ok());
  auto result = app->handle().core().handleBridgeRequest(
      **window, c.window, c.page, BridgeRequest{c.wireName, nlohmann::json::object()});
  if (c.answer) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, *c.answer);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.failure);
  }
}

const char* kStart = "corvelle-shell://corvelle.localhost/index.html";

INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeDispatch,
    ::testing::Values(
        BridgeCase{"main", kStart, "window|inner_size",
                   nlohmann::json{{"width", 1280}, {"height", 840}}, ""},
        BridgeCase{"main", kStart, "window|is_maximized", nlohmann::json(false), ""},
        BridgeCase{"main", kStart, "window|title", nlohmann::json("Corvelle 0.1.2"), ""},
        BridgeCase{"main", kStart, "app|version", nlohmann::json("0.1.2"), ""},
        BridgeCase{"main", kStart, "app|name", nlohmann::json("Corvelle"), ""},
        BridgeCase{"main", kStart, "window|fly", std::nullopt, "Command window|fly not found"},
        BridgeCase{"main", kStart, "ghost|boo", std::nullopt, "Command ghost|boo not found"},
        BridgeCase{"main", kStart, "window|set_title", std::nullopt,
                   "Command window|set_title not allowed by ACL"},
        BridgeCase{"main", "https://corvelle.app/app", "window|inner_size", std::nullopt,
                   "Command window|inner_size not allowed by ACL"},
        BridgeCase{"main", "not a url", "app|name", std::nullopt,
                   "Command app|name not allowed by ACL"},
        BridgeCase{"other", kStart, "window|inner_size", std::nullopt,
                   "Command window|inner_size not allowed by ACL"}));

}  // namespace
}  // namespace corvelle::shell
