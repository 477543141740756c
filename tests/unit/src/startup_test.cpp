#include "src/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/app_config.h"
#include "platform/dialog/dialog.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/app_core.h"
#include "src/desktop_marker.h"
#include "src/main_window.h"
#include "tests/unit/support/fake_backend.h"
#include "tests/unit/support/fake_folders.h"
#include "tests/unit/support/recording_component.h"

namespace corvelle {
namespace {

using testing::EventLog;
using testing::FakeBackend;
using testing::FakeBackendState;
using testing::RecordingComponent;

class RecordingLauncher final : public BrowserLauncher {
 public:
  explicit RecordingLauncher(EventLog log) : log_(std::move(log)) {}
  Status start(const shell::AppHandle&) override {
    log_->push_back("start browser-launcher");
    return Status::success();
  }
  Status openUrl(const std::string& url) override {
    log_->push_back("open " + url);
    return Status::success();
  }

 private:
  EventLog log_;
};

// Leaves a file behind when the exit notice arrives, so that a dying child process can be
// checked from the parent.
class ExitWitness final : public shell::Component {
 public:
  explicit ExitWitness(std::filesystem::path file) : file_(std::move(file)) {}
  std::string_view name() const override { return "dialog"; }
  void exitNotice(const shell::AppHandle&) override { std::ofstream(file_) << "exit"; }

 private:
  std::filesystem::path file_;
};

// Shows nothing: records the box and answers it as told, later, on the loop.
class AnsweringDialog final : public MessageDialog {
 public:
  using Shown = std::shared_ptr<std::vector<MessageDialogAttributes>>;
  AnsweringDialog(Shown shown, std::optional<bool> answer)
      : shown_(std::move(shown)), answer_(answer) {}
  Status start(const shell::AppHandle& app) override {
    core_ = &app.core();
    return Status::success();
  }
  Status show(const MessageDialogAttributes& notice, std::shared_ptr<shell::Window>,
              DialogAnswer answer) override {
    shown_->push_back(notice);
    if (!answer_) {
      return makeError("no box can be shown");
    }
    core_->backend().post([answer, accepted = *answer_] { answer(accepted); });
    return Status::success();
  }

 private:
  Shown shown_;
  std::optional<bool> answer_;
  shell::AppCore* core_ = nullptr;
};

class StartupTest : public ::testing::Test {
 protected:
  ProgramParts parts() {
    ProgramParts p;
    p.backend = std::make_unique<FakeBackend>(state);
    p.folders = std::make_shared<testing::FakeFolders>();
    p.singleInstanceGuard = std::make_unique<RecordingComponent>("single-instance", log);
    p.linkSchemeHandler = std::make_unique<RecordingComponent>("deep-link", log);
    p.browserLauncher = std::make_unique<RecordingLauncher>(log);
    p.windowStateStore = std::make_unique<RecordingComponent>("window-state", log);
    p.updater = std::make_unique<RecordingComponent>("updater", log);
    p.messageDialog = std::make_unique<RecordingComponent>("dialog", log);
    return p;
  }

  // The window's hooks hold the application handle, which holds the backend and this state:
  // let go of the recorded window attributes so the application can go.
  void TearDown() override { state->windowAttributes.clear(); }

  std::shared_ptr<FakeBackendState> state = std::make_shared<FakeBackendState>();
  EventLog log = std::make_shared<std::vector<std::string>>();
};

TEST_F(StartupTest, StartsTheSixComponentsInOrderAndEndsWithStatusZeroWhenTheWindowCloses) {
  state->whileRunning = [](shell::AppCore& core) {
    core.windowDestroyed(*core.findWindow("main"));
  };
  EXPECT_EQ(runProgram(parts(), {"corvelle"}), 0);
  const std::vector<std::string> starts(log->begin(), log->begin() + 6);
  EXPECT_EQ(starts, (std::vector<std::string>{"start single-instance", "start deep-link",
                                              "start browser-launcher", "start window-state",
                                              "start updater", "start dialog"}));
  EXPECT_EQ(log->back(), "exit dialog");
  EXPECT_EQ(std::count(log->begin(), log->end(), "exit window-state"), 1);
}

TEST_F(StartupTest, TheSetUpStepBuildsMainWindowOnTheStartPage) {
  state->whileRunning = [](shell::AppCore& core) {
    core.windowDestroyed(*core.findWindow("main"));
  };
  ASSERT_EQ(runProgram(parts(), {"corvelle"}), 0);
  ASSERT_EQ(state->windowAttributes.size(), 1u);
  const shell::WindowAttributes& attributes = state->windowAttributes[0];
  EXPECT_EQ(attributes.label, "main");
  EXPECT_EQ(attributes.url, "corvelle-shell://corvelle.localhost/index.html");
  EXPECT_EQ(attributes.preconnectUrl, appUrl());
  EXPECT_EQ(attributes.title, "Corvelle 0.1.2");
  EXPECT_EQ(attributes.innerSize, (shell::LogicalSize{1280, 840}));
  EXPECT_EQ(attributes.minInnerSize, (shell::LogicalSize{720, 520}));
  EXPECT_EQ(attributes.documentStartScript,
            markerScript(markerPlatform(kPlatform), "0.1.2", appUrl()));
}

TEST_F(StartupTest, TheWindowsHooksPassThroughTheGate) {
  state->whileRunning = [&](shell::AppCore& core) {
    const shell::WindowAttributes& attributes = state->windowAttributes.at(0);
    EXPECT_TRUE(attributes.checkNavigation(*parseUrl(appUrl())));
    EXPECT_FALSE(attributes.checkNavigation(*parseUrl("https://Example.com:443")));
    attributes.newWindowHook(*parseUrl(appUrl() + "/book"));
    attributes.newWindowHook(*parseUrl("mailto:a@b.c"));
    core.windowDestroyed(*core.findWindow("main"));
  };
  ASSERT_EQ(runProgram(parts(), {"corvelle"}), 0);
  EXPECT_NE(std::find(log->begin(), log->end(), "open https://example.com/"), log->end());
  EXPECT_NE(std::find(log->begin(), log->end(), "open mailto:a@b.c"), log->end());
  // A page of the service meant for another window opens outside too; the window keeps its page.
  EXPECT_NE(std::find(log->begin(), log->end(), "open " + appUrl() + "/book"), log->end());
  EXPECT_EQ(state->created.at(0)->url, "corvelle-shell://corvelle.localhost/index.html");
}

using StartupDeathTest = StartupTest;

TEST_F(StartupTest, WithoutTheWebEngineTheUserIsToldAndOfferedItsDownloadPage) {
  const shell::MissingWebEngine engine{"Example Engine Runtime", "https://engine.example/get"};
  struct Case {
    const char* label;
    std::optional<bool> answer;  // none: the box cannot be shown
    bool opened;
  };
  const Case cases[] = {
      {"the download page is chosen", true, true},
      {"the box is closed", false, false},
      {"no box can be shown", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    state = std::make_shared<FakeBackendState>();
    log->clear();
    state->failCreateWindow = "the engine is not installed";
    state->missingWebEngine = engine;
    auto p = parts();
    auto shown = std::make_shared<std::vector<MessageDialogAttributes>>();
    p.messageDialog = std::make_unique<AnsweringDialog>(shown, c.answer);
    // No fatal stop: the start ends with its own status once the user has been told.
    EXPECT_EQ(runProgram(std::move(p), {"corvelle"}), kExitWebEngineMissing);
    ASSERT_EQ(shown->size(), 1u);
    const MessageDialogAttributes& box = shown->front();
    EXPECT_EQ(box.title, "Corvelle");
    EXPECT_NE(box.message.find("Example Engine Runtime"), std::string::npos) << box.message;
    EXPECT_EQ(box.kind, MessageKind::error);
    EXPECT_EQ(box.okLabel, "Open the download page");
    EXPECT_EQ(box.cancelLabel, std::optional<std::string>("Close"));
    const bool opened = std::ranges::find(*log, "open https://engine.example/get") != log->end();
    EXPECT_EQ(opened, c.opened);
    // Nothing else starts: no second window, no update run, no registration.
    EXPECT_TRUE(state->readyWindows.empty());
    state->windowAttributes.clear();
  }
}

TEST_F(StartupDeathTest, AnApplicationThatCannotBeBuiltStopsFatally) {
  state->failInitialize = "cannot open a display";
  EXPECT_DEATH(runProgram(parts(), {"corvelle"}),
               "^error while running Corvelle: cannot open a display\n");
}

TEST_F(StartupDeathTest, AFailingSetUpStepStopsFatallyWithoutTheExitNotice) {
  const auto witness = std::filesystem::temp_directory_path() /
                       ("corvelle-exit-witness-" + std::to_string(getpid()));
  std::filesystem::remove(witness);
  state->failCreateWindow = "the web engine is missing";
  auto p = parts();
  p.messageDialog = std::make_unique<ExitWitness>(witness);
  EXPECT_DEATH(runProgram(std::move(p), {"corvelle"}),
               "^Failed to setup app: error encountered during setup hook: the web engine is "
               "missing\n");
  EXPECT_FALSE(std::filesystem::exists(witness));
}

}  // namespace
}  // namespace corvelle
