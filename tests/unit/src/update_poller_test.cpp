#include "src/update_poller.h"

#include <gtest/gtest.h>

#include <thread>

#include "config/app_config.h"
#include "tests/unit/support/fake_backend.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle {
namespace {

using Log = std::vector<std::string>;

updater::PendingUpdate pending(std::string version) {
  return updater::PendingUpdate{
      .version = std::move(version),
      .currentVersion = "0.1.2",
      .date = std::nullopt,
      .notes = std::nullopt,
      .downloadUrl = *parseUrl("https://cdn.example/corvelle"),
      .signature = "sig",
      .target = "linux",
      .rawManifest = "{}",
  };
}

// What the fake updater answers, and what it was asked.
struct Script {
  bool buildFails = false;
  Result<std::optional<updater::PendingUpdate>> check = std::optional<updater::PendingUpdate>();
  Result<std::string> download = std::string("package bytes");
  Status install = Status::success();
  Log log;
};

class FakeUpdater final : public updater::Updater {
 public:
  explicit FakeUpdater(Script& script) : script_(script) {}
  Result<std::optional<updater::PendingUpdate>> checkForUpdate() override {
    script_.log.push_back("check");
    return script_.check;
  }
  Result<std::string> downloadUpdate(const updater::PendingUpdate& update) override {
    script_.log.push_back("download " + update.version);
    return script_.download;
  }
  Status installUpdate(const updater::PendingUpdate& update, std::string package) override {
    script_.log.push_back("install " + update.version + " " + package);
    return script_.install;
  }

 private:
  Script& script_;
};

class UpdatePollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    updateInstalledFlag().store(false);
    shell::AppBuilder builder(std::make_unique<testing::FakeBackend>(backend));
    auto config = std::make_shared<const AppConfig>(
        assembleAppConfig(std::make_shared<testing::FakeFolders>()));
    auto built = builder.build(std::move(config), {"corvelle"});
    ASSERT_TRUE(built.ok());
    app.emplace(std::move(*built));

    parts.makeUpdater = [this](const shell::AppHandle&) {
      script.log.push_back("build");
      if (script.buildFails) {
        return Result<std::unique_ptr<updater::Updater>>(makeError("no endpoints"));
      }
      return Result<std::unique_ptr<updater::Updater>>(
          std::unique_ptr<updater::Updater>(std::make_unique<FakeUpdater>(script)));
    };
    parts.showNotice = [this](const MessageDialogAttributes& notice, DialogAnswer answer) {
      script.log.push_back("notice");
      notices.push_back(notice);
      answers.push_back(std::move(answer));
    };
    parts.restart = [this] { script.log.push_back("restart"); };
  }
  void TearDown() override { updateInstalledFlag().store(false); }

  void run() { runUpdate(app->handle(), parts); }

  std::shared_ptr<testing::FakeBackendState> backend =
      std::make_shared<testing::FakeBackendState>();
  std::optional<shell::App> app;
  Script script;
  UpdateRunParts parts;
  std::vector<MessageDialogAttributes> notices;
  std::vector<DialogAnswer> answers;
};

TEST_F(UpdatePollerTest, AnInstalledUpdateIsAnnouncedOnceAndRestartsOnlyWhenAccepted) {
  script.check = std::optional(pending("0.2.0"));
  run();
  EXPECT_EQ(script.log,
            (Log{"build", "check", "download 0.2.0", "install 0.2.0 package bytes", "notice"}));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "Update ready");
  EXPECT_EQ(notices[0].message,
            "Corvelle 0.2.0 is installed. Restart to start using it. Your writing is saved.");
  EXPECT_EQ(notices[0].kind, MessageKind::info);
  EXPECT_EQ(notices[0].okLabel, "Restart now");
  EXPECT_EQ(notices[0].cancelLabel, "Later");
  // It comes while the writer types: it takes no keys, and Enter does not mean "Restart now".
  EXPECT_FALSE(notices[0].takesFocus);
  EXPECT_FALSE(notices[0].okIsDefault);
  EXPECT_TRUE(updateInstalledFlag().load());

  // Later runs do nothing, not even a request, whatever is published meanwhile.
  script.log.clear();
  script.check = std::optional(pending("0.3.0"));
  run();
  EXPECT_TRUE(script.log.empty());

  answers[0](false);
  EXPECT_TRUE(script.log.empty());
  answers[0](true);
  EXPECT_EQ(script.log, Log{"restart"});
}

TEST_F(UpdatePollerTest, EveryFailureEndsTheRunSilently) {
  const struct {
    const char* name;
    std::function<void(Script&)> arrange;
    Log log;
  } cases[] = {
      {"no updater", [](Script& s) { s.buildFails = true; }, {"build"}},
      {"no update", [](Script&) {}, {"build", "check"}},
      {"check fails", [](Script& s) { s.check = makeError("offline"); }, {"build", "check"}},
      {"download or signature fails",
       [](Script& s) {
         s.check = std::optional(pending("0.2.0"));
         s.download = makeError("signature mismatch");
       },
       {"build", "check", "download 0.2.0"}},
      {"install fails",
       [](Script& s) {
         s.check = std::optional(pending("0.2.0"));
         s.install = makeError("read-only");
       },
       {"build", "check", "download 0.2.0", "install 0.2.0 package bytes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script();
    c.arrange(script);
    run();
    EXPECT_EQ(script.log, c.log);
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(updateInstalledFlag().load());
  }
}

TEST_F(UpdatePollerTest, RunsAtOnceThenSleepsTheIntervalAfterEachRun) {
  Log timeline;
  parts.makeUpdater = [&](const shell::AppHandle&) {
    timeline.push_back("run");
    return Result<std::unique_ptr<updater::Updater>>(makeError("no endpoints"));
  };
  int turns = 0;
  pollForUpdates(
      app->handle(), parts,
      [&](std::chrono::seconds duration) {
        timeline.push_back("sleep " + std::to_string(duration.count()));
      },
      [&] { return turns++ < 3; });
  EXPECT_EQ(timeline, (Log{"run", "sleep 21600", "run", "sleep 21600", "run", "sleep 21600"}));
}

TEST_F(UpdatePollerTest, TheNextCheckComesTheIntervalAfterTheEndOfASlowRun) {
  // A fake clock: a download that takes two hours moves the next check to eight hours after the
  // previous one began.
  std::chrono::seconds now{0};
  std::vector<std::chrono::seconds> checks;
  struct SlowUpdater final : updater::Updater {
    std::chrono::seconds& now;
    std::vector<std::chrono::seconds>& checks;
    SlowUpdater(std::chrono::seconds& clock, std::vector<std::chrono::seconds>& seen)
        : now(clock), checks(seen) {}
    Result<std::optional<updater::PendingUpdate>> checkForUpdate() override {
      checks.push_back(now);
      return std::optional(pending("0.2.0"));
    }
    Result<std::string> downloadUpdate(const updater::PendingUpdate&) override {
      now += std::chrono::hours(2);
      return makeError("the connection broke");
    }
    Status installUpdate(const updater::PendingUpdate&, std::string) override {
      return Status::success();
    }
  };
  parts.makeUpdater = [&](const shell::AppHandle&) {
    return Result<std::unique_ptr<updater::Updater>>(
        std::unique_ptr<updater::Updater>(std::make_unique<SlowUpdater>(now, checks)));
  };
  int turns = 0;
  pollForUpdates(
      app->handle(), parts, [&](std::chrono::seconds duration) { now += duration; },
      [&] { return turns++ < 2; });
  EXPECT_EQ(checks,
            (std::vector<std::chrono::seconds>{std::chrono::seconds(0), std::chrono::hours(8)}));
}

// The message dialog as the program's runs reach it: the box is asked for on the main thread.
class RecordingDialog final : public MessageDialog {
 public:
  explicit RecordingDialog(std::vector<MessageDialogAttributes>& shown, bool accept)
      : shown_(shown), accept_(accept) {}
  Status show(const MessageDialogAttributes& attributes, std::shared_ptr<shell::Window> parent,
              DialogAnswer answer) override {
    EXPECT_EQ(parent, nullptr);
    shown_.push_back(attributes);
    answer(accept_);
    return Status::success();
  }

 private:
  std::vector<MessageDialogAttributes>& shown_;
  bool accept_;
};

TEST(ProgramUpdateRunParts, TheNoticeGoesToTheMainThreadAndAnAcceptedOneRestartsTheProgram) {
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "Restart now" : "Later");
    auto backend = std::make_shared<testing::FakeBackendState>();
    std::vector<MessageDialogAttributes> shown;
    shell::AppBuilder builder(std::make_unique<testing::FakeBackend>(backend));
    builder.addComponent(std::make_unique<RecordingDialog>(shown, accept));
    std::optional<std::size_t> shownDuringTheCall;
    builder.setup([&](const shell::AppHandle& handle) {
      UpdateRunParts parts = programUpdateRunParts(handle);
      // Without an updater component, every run ends at its first step.
      EXPECT_FALSE(parts.makeUpdater(handle).ok());
      parts.showNotice(updateNotice("0.2.0"), [restart = parts.restart](bool accepted) {
        if (accepted) {
          restart();
        }
      });
      shownDuringTheCall = shown.size();
      return Status::success();
    });
    auto config = std::make_shared<const AppConfig>(
        assembleAppConfig(std::make_shared<testing::FakeFolders>()));
    auto app = builder.build(std::move(config), {"corvelle", "--flag"});
    ASSERT_TRUE(app.ok());
    // Nothing closes the window here, so the loop ends only through a restart.
    auto status = app->run();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(shownDuringTheCall, 0u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Update ready");
    EXPECT_EQ(backend->restarted, accept);
    if (accept) {
      EXPECT_EQ(backend->restartArguments, (std::vector<std::string>{"corvelle", "--flag"}));
    }
  }
}

// The first run's gate: opened before or while the poller waits, it lets the run go; never
// opened, the wait ends at its limit and says so.
TEST(FirstRunGate, OpensForWaitersBeforeAndDuringTheWaitAndOtherwiseTimesOut) {
  FirstRunGate early;
  early.open();
  EXPECT_TRUE(early.waitFor(std::chrono::milliseconds(0)));

  FirstRunGate later;
  std::thread opener([&] { later.open(); });
  // Far longer than the opener needs: only an open gate ends this wait with true.
  EXPECT_TRUE(later.waitFor(std::chrono::minutes(5)));
  opener.join();

  FirstRunGate never;
  EXPECT_FALSE(never.waitFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace corvelle
