// The guard's decisions over a scripted backend: who keeps running, what a second start sends,
// the order of clean-up and process end, the retries of a start that races the running copy,
// and when it gives up.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/shell/app_core.h"
#include "platform/single_instance/guard.h"
#include "platform/single_instance/launch_payload.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle::single_instance {
namespace {

using Claim = InstanceBackend::Claim;
using Delivery = InstanceBackend::Delivery;
using Role = SingleInstanceGuard::Role;
using Log = std::vector<std::string>;
using namespace std::string_literals;

// One try of a second start: what the lock says, and what forwarding then answers.
struct Step {
  // An error here stands for a lock that cannot be used at all, which is a different case from a
  // lock held by another copy.
  Result<Claim> claim;
  Delivery delivery = Delivery::answered;
};

// Shared by the test, the backend and the shell. All of them append to the one log, so it gives
// the order of events across objects that do not know each other.
struct Script {
  std::deque<Step> steps;
  std::optional<std::string> currentDirectory = "/home/ann";
  std::optional<std::string> activationToken;
  Log log;
  PayloadReceiver receiver;
  std::string identifier;
};

class ScriptedBackend final : public InstanceBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  // Reads the front step without removing it, because forward still needs the delivery stored
  // there. A step that ends in acquired therefore stays in the queue.
  Result<Claim> claimLock() override {
    script_->log.push_back("claim");
    // The failure is reported here because the returned error alone could go unnoticed: the guard
    // answers a failed claim by running unguarded and still starts successfully.
    if (script_->steps.empty()) {
      ADD_FAILURE() << "claimed more often than scripted";
      return makeError("unscripted");
    }
    return script_->steps.front().claim;
  }
  // Keeps the receiver so that a test can play the second start by calling it with a payload. No
  // thread or socket is involved.
  Status listen(PayloadReceiver receiver) override {
    script_->log.push_back("listen");
    script_->receiver = std::move(receiver);
    return Status::success();
  }
  // Uses up the step that the preceding claimLock looked at, so one step covers a claim and its
  // delivery. It depends on that claim having found a step, since front() on an empty queue is
  // undefined. The time limit is ignored; a timeout is scripted as a Delivery value.
  Delivery forward(std::string_view payload, std::chrono::milliseconds) override {
    script_->log.push_back("forward " + std::string(payload));
    const Delivery delivery = script_->steps.front().delivery;
    script_->steps.pop_front();
    return delivery;
  }
  std::optional<std::string> currentDirectory() override { return script_->currentDirectory; }
  std::optional<std::string> activationToken() override { return script_->activationToken; }
  void release() override { script_->log.push_back("release"); }

 private:
  std::shared_ptr<Script> script_;
};

// The window shell without a toolkit; only the pre-exit clean-up matters here.
class CleanupRecordingShell final : public shell::Backend {
 public:
  explicit CleanupRecordingShell(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  Status initialize(shell::AppCore&) override { return Status::success(); }
  Result<std::shared_ptr<shell::Window>> createWindow(shell::AppCore&,
                                                      const shell::WindowAttributes&) override {
    return makeError("no windows here");
  }
  void windowReady(const std::shared_ptr<shell::Window>&) override {}
  void post(std::function<void()>) override {}
  int run(std::function<void()> ready) override {
    ready();
    return 0;
  }
  void quit(int) override {}
  std::string assetOrigin() const override { return "corvelle-shell://corvelle.localhost"; }
  void restartProcess(const std::filesystem::path&, const std::vector<std::string>&) override {}
  void cleanup() override { script_->log.push_back("cleanup"); }

 private:
  std::shared_ptr<Script> script_;
};

// What the handler was given for one launch, copied because the handler receives references.
struct Handled {
  std::vector<std::string> arguments;
  std::string workingDirectory;
  bool sameApp = false;
  std::optional<std::string> activationToken;  // what a window taking the focus would get
};

class GuardTest : public ::testing::Test {
 protected:
  // Builds the application with the guard as its only component and starts it.
  Status startWith(std::deque<Step> steps, GuardTiming timing = {}) {
    script_->steps = std::move(steps);
    GuardHooks hooks;
    // Unlike a real process end, this hook returns, so start-up carries on and startWith can hand
    // its status back to the test.
    hooks.endProcess = [this](int status) {
      script_->log.push_back("end " + std::to_string(status));
    };
    // Logs the pause and returns at once, so the retry tests take no real time.
    hooks.pause = [this](std::chrono::milliseconds) { script_->log.push_back("pause"); };
    auto guard = std::make_unique<SingleInstanceGuard>(
        [this](const shell::AppHandle& app, const std::vector<std::string>& arguments,
               const std::string& workingDirectory) {
          script_->log.push_back("handler");
          // The token is taken inside the handler call, at the moment a window taking the focus
          // would ask for it. Taking it removes it from the core, so it is seen by one launch at
          // most.
          handled_.push_back({arguments, workingDirectory, &app.core() == core_.get(),
                              app.core().takeActivationToken()});
        },
        [this](const std::string& identifier) {
          // Records the identifier that the guard passes to its backend factory; the first test
          // compares it with the application's own.
          script_->identifier = identifier;
          return std::make_unique<ScriptedBackend>(script_);
        },
        std::move(hooks), timing);
    // Taken before the move, while the unique_ptr still holds the guard. Ownership then passes to
    // the core with the components, so guard_ is of use only as long as core_ stays in place.
    guard_ = guard.get();
    std::vector<std::unique_ptr<shell::Component>> components;
    components.push_back(std::move(guard));
    auto config = std::make_shared<const AppConfig>(
        assembleAppConfig(std::make_shared<corvelle::testing::FakeFolders>()));
    // Has to be assigned before startComponents runs, since the handler compares the core it is
    // given with core_. The core also receives arguments_, the same list that expectedForward
    // encodes.
    core_ = std::make_shared<shell::AppCore>(std::make_unique<CleanupRecordingShell>(script_),
                                             std::move(components), nullptr, std::move(config),
                                             arguments_);
    return core_->startComponents();
  }

  // Uses the real encoder, so these tests check that the right values are sent at the right time.
  // The exact bytes are pinned by the tests of the payload itself.
  std::string expectedForward() const {
    return "forward " + encodeLaunchPayload("/home/ann", arguments_);
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::vector<std::string> arguments_{"/usr/bin/corvelle", "corvelle://auth?verifier=abc"};
  std::shared_ptr<shell::AppCore> core_;
  SingleInstanceGuard* guard_ = nullptr;
  std::vector<Handled> handled_;
};

TEST_F(GuardTest, FirstCopyListensAndHandsEveryLaunchToTheHandler) {
  ASSERT_TRUE(startWith({{Claim::acquired}}));
  EXPECT_EQ(guard_->name(), "single-instance");
  EXPECT_EQ(script_->identifier, "com.corvelle.app");
  EXPECT_EQ(guard_->role(), Role::running);
  EXPECT_EQ(script_->log, (Log{"claim", "listen"}));
  // Calling an empty std::function throws, so the test stops here if the guard never handed over a
  // receiver.
  ASSERT_TRUE(script_->receiver);

  script_->receiver(encodeLaunchPayload("/work", {"/opt/corvelle", "corvelle://auth?verifier=z"}));
  // A payload without a bar is all directory, and the handler still runs, with an empty argument
  // list. The s suffix keeps the NUL in the string; a plain literal would be cut off there.
  script_->receiver("no bar\0"s);
  ASSERT_EQ(handled_.size(), 2u);
  EXPECT_EQ(handled_[0].arguments,
            (std::vector<std::string>{"/opt/corvelle", "corvelle://auth?verifier=z"}));
  EXPECT_EQ(handled_[0].workingDirectory, "/work");
  EXPECT_TRUE(handled_[0].sameApp);
  EXPECT_TRUE(handled_[1].arguments.empty());
  EXPECT_EQ(handled_[1].workingDirectory, "no bar");

  // The notice is delivered by hand, through the component's name. The log has gained a "handler"
  // entry for each launch by now, so only its last entry is compared.
  core_->handle().findComponent("single-instance")->exitNotice(core_->handle());
  EXPECT_EQ(script_->log.back(), "release");
}

// The full log is compared because the order matters: clean-up has to run before the process end,
// after which nothing more could run. "listen" is absent, as a copy that forwards does not serve
// others.
TEST_F(GuardTest, SecondCopyForwardsThenCleansUpThenEndsWithZero) {
  ASSERT_TRUE(startWith({{Claim::heldElsewhere, Delivery::answered}}));
  EXPECT_EQ(guard_->role(), Role::forwarded);
  EXPECT_EQ(script_->log, (Log{"claim", expectedForward(), "cleanup", "end 0"}));
  EXPECT_TRUE(handled_.empty());
}

TEST_F(GuardTest, TheDesktopsActivationTokenTravelsAfterTheLaunch) {
  script_->activationToken = "shell-42_TIME1234";
  ASSERT_TRUE(startWith({{Claim::heldElsewhere, Delivery::answered}}));
  // Entry 0 is the claim, entry 1 the forward. The launch payload already ends in a NUL, so the
  // token follows as a field of its own with a second NUL.
  EXPECT_EQ(script_->log.at(1), "forward " + encodeLaunchPayload("/home/ann", arguments_) +
                                    "activation-token=shell-42_TIME1234\0"s);
}

TEST_F(GuardTest, AForwardedTokenIsOfferedOnlyWhileItsLaunchIsHandled) {
  ASSERT_TRUE(startWith({{Claim::acquired}}));
  const std::string launch = encodeLaunchPayload("/work", {"/opt/corvelle"});
  script_->receiver(withActivationToken(launch, "token-1"));
  script_->receiver(launch);
  // A token from anywhere else is not used for a launch without one.
  core_->offerActivationToken("stale");
  // The stale token was offered straight to the core, past the guard. This launch carries none, so
  // the handler must find nothing, which means the guard has to replace or clear the offer before
  // it calls the handler.
  script_->receiver(launch);
  ASSERT_EQ(handled_.size(), 3u);
  EXPECT_EQ(handled_[0].activationToken, "token-1");
  EXPECT_EQ(handled_[1].activationToken, std::nullopt);
  EXPECT_EQ(handled_[2].activationToken, std::nullopt);
  // Nor is a token the window did not take left for later.
  script_->receiver(withActivationToken(launch, "token-2"));
  EXPECT_EQ(core_->takeActivationToken(), std::nullopt);
}

// A directory that cannot be read does not stop the launch. The payload then begins with the bar,
// and the arguments travel as usual.
TEST_F(GuardTest, UnreadableDirectoryIsSentEmpty) {
  script_->currentDirectory = std::nullopt;
  ASSERT_TRUE(startWith({{Claim::heldElsewhere, Delivery::answered}}));
  EXPECT_EQ(script_->log.at(1), "forward " + encodeLaunchPayload("", arguments_));
}

// The error from the claim is not passed on: start-up succeeds and the copy runs without
// protection. The log shows that it neither listens nor forwards.
TEST_F(GuardTest, NoUsableLockRunsUnguardedWithoutTalkingToAnyone) {
  ASSERT_TRUE(startWith({{makeError("refusing /tmp/com.corvelle.app-1000")}}));
  EXPECT_EQ(guard_->role(), Role::unguarded);
  EXPECT_EQ(script_->log, (Log{"claim"}));
}

TEST_F(GuardTest, RacingStartRetriesWithinItsBoundThenGivesUpQuietly) {
  const std::string forward = expectedForward();
  const struct {
    const char* name;
    std::deque<Step> steps;
    Role role;
    const char* error;  // nullptr: started
    Log log;
  } cases[] = {
      {"holder not listening yet, then answers",
       {{Claim::heldElsewhere, Delivery::noListener},
        {Claim::heldElsewhere, Delivery::noListener},
        {Claim::heldElsewhere, Delivery::answered}},
       Role::forwarded,
       nullptr,
       {"claim", forward, "pause", "claim", forward, "pause", "claim", forward, "cleanup",
        "end 0"}},
      {"holder died before listening: this copy takes over",
       {{Claim::heldElsewhere, Delivery::noListener}, {Claim::acquired}},
       Role::running,
       nullptr,
       {"claim", forward, "pause", "claim", "listen"}},
      {"holder closed without answering, then lock free",
       {{Claim::heldElsewhere, Delivery::closedWithoutAnswer}, {Claim::acquired}},
       Role::running,
       nullptr,
       {"claim", forward, "pause", "claim", "listen"}},
      {"holder never listens",
       {{Claim::heldElsewhere, Delivery::noListener},
        {Claim::heldElsewhere, Delivery::noListener},
        {Claim::heldElsewhere, Delivery::noListener}},
       Role::gaveUp,
       nullptr,
       {"claim", forward, "pause", "claim", forward, "pause", "claim", forward, "cleanup",
        "end 0"}},
      {"holder full every time: ends quietly after the tries",
       {{Claim::heldElsewhere, Delivery::closedWithoutAnswer},
        {Claim::heldElsewhere, Delivery::closedWithoutAnswer},
        {Claim::heldElsewhere, Delivery::closedWithoutAnswer}},
       Role::gaveUp,
       nullptr,
       {"claim", forward, "pause", "claim", forward, "pause", "claim", forward, "cleanup",
        "end 0"}},
      {"holder hung: no second wait, ends quietly",
       {{Claim::heldElsewhere, Delivery::timedOut}, {Claim::acquired}},
       Role::gaveUp,
       nullptr,
       {"claim", forward, "cleanup", "end 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = std::make_shared<Script>();
    handled_.clear();
    GuardTiming timing;
    timing.attempts = 3;
    const Status status = startWith(c.steps, timing);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message;
    } else {
      ASSERT_FALSE(status);
      EXPECT_NE(status.error().message.find(c.error), std::string::npos) << status.error().message;
    }
    EXPECT_EQ(guard_->role(), c.role);
    EXPECT_EQ(script_->log, c.log);
  }
}

}  // namespace
}  // namespace corvelle::single_instance
