// The single-instance guard's decisions, shared by every system: who keeps running, when a second
// start gives up, what reaches the program's handler. The system's mechanism (a lock, a listener,
// a way to reach the running copy) sits behind InstanceBackend, one thin file per system.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/component.h"
#include "platform/single_instance/single_instance.h"

namespace corvelle::single_instance {

// Called for each forwarded launch that passed the backend's checks, on the main thread, with
// the payload's bytes. The backend answers the sender only after it returns.
using PayloadReceiver = std::function<void(std::string_view payload)>;

class InstanceBackend {
 public:
  virtual ~InstanceBackend() = default;

  enum class Claim { acquired, heldElsewhere };
  // Tries the lock without waiting. An error means there is no usable lock at all.
  virtual Result<Claim> claimLock() = 0;

  // Only after the lock is acquired: serves forwarded launches on the main thread's event loop.
  virtual Status listen(PayloadReceiver receiver) = 0;

  enum class Delivery {
    answered,             // the running copy has handled (or ignored) the launch
    noListener,           // nothing to reach yet, or nothing this user owns
    closedWithoutAnswer,  // reached, but the connection ended before an answer
    timedOut,             // reached, but no answer within the time given
  };
  // Hands the payload to the copy that holds the lock and waits for its answer.
  virtual Delivery forward(std::string_view payload, std::chrono::milliseconds answerTimeout) = 0;

  // The process's current directory as UTF-8, when it can be read.
  virtual std::optional<std::string> currentDirectory() = 0;

  // The desktop's activation token for this start, if it handed one over.
  virtual std::optional<std::string> activationToken() { return std::nullopt; }

  // Stops listening and lets the lock go; safe to call more than once.
  virtual void release() = 0;
};

using InstanceBackendFactory =
    std::function<std::unique_ptr<InstanceBackend>(const std::string& identifier)>;

struct GuardTiming {
  // Two copies started together: the lock's holder may not listen yet, or may have just died.
  // The newcomer tries again this many times, with this pause between tries.
  int attempts = 100;
  std::chrono::milliseconds pause{50};
  // A running copy answers once its handler has run on its main loop; one that has not answered
  // by then is taken to be hung.
  std::chrono::milliseconds answerTimeout{20000};
};

struct GuardHooks {
  // Ends the process after a forwarded start or one that gave up. Must not return in the
  // program.
  std::function<void(int status)> endProcess;
  std::function<void(std::chrono::milliseconds)> pause;
};

// The default hooks: end the process at once with the standard streams flushed (a second start
// has built nothing that needs tearing down, and static destructors could only cost time), and
// sleep on the calling thread.
GuardHooks systemGuardHooks();

class SingleInstanceGuard final : public shell::Component {
 public:
  SingleInstanceGuard(SecondLaunchHandler onSecondLaunch, InstanceBackendFactory makeBackend,
                      GuardHooks hooks = systemGuardHooks(), GuardTiming timing = {});
  ~SingleInstanceGuard() override;

  std::string_view name() const override { return "single-instance"; }

  // Becomes the running copy and listens; or forwards this start and ends the process with
  // status 0; or, when there is no usable lock, goes on unguarded. Fails when another copy holds
  // the lock but never takes the launch: running a second copy on the same profile is worse
  // than not starting.
  Status start(const shell::AppHandle& app) override;
  void exitNotice(const shell::AppHandle& app) override;

  // gaveUp: another copy holds the lock but never took the launch; this start ended quietly.
  enum class Role { notStarted, running, unguarded, forwarded, gaveUp };
  Role role() const { return role_; }

 private:
  void receive(const shell::AppHandle& app, std::string_view payload);

  SecondLaunchHandler onSecondLaunch_;
  InstanceBackendFactory makeBackend_;
  GuardHooks hooks_;
  GuardTiming timing_;
  std::unique_ptr<InstanceBackend> backend_;
  Role role_ = Role::notStarted;
};

}  // namespace corvelle::single_instance
