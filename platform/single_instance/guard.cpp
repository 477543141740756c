#include "platform/single_instance/guard.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "platform/single_instance/launch_payload.h"

namespace corvelle::single_instance {

GuardHooks systemGuardHooks() {
  GuardHooks hooks;
  hooks.endProcess = [](int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  };
  hooks.pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  return hooks;
}

SingleInstanceGuard::SingleInstanceGuard(SecondLaunchHandler onSecondLaunch,
                                         InstanceBackendFactory makeBackend, GuardHooks hooks,
                                         GuardTiming timing)
    : onSecondLaunch_(std::move(onSecondLaunch)),
      makeBackend_(std::move(makeBackend)),
      hooks_(std::move(hooks)),
      timing_(timing) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (backend_) {
    backend_->release();
  }
}

Status SingleInstanceGuard::start(const shell::AppHandle& app) {
  backend_ = makeBackend_(app.config().package.identifier);
  if (!backend_) {
    role_ = Role::unguarded;
    return Status::success();
  }

  std::optional<std::string> payload;
  InstanceBackend::Delivery last = InstanceBackend::Delivery::noListener;
  for (int attempt = 0; attempt < timing_.attempts; ++attempt) {
    if (attempt > 0) {
      hooks_.pause(timing_.pause);
    }
    auto claim = backend_->claimLock();
    if (!claim) {
      // No lock can be had here (an unusable folder, a foreign file in its place). Talking to
      // whatever sits there could hand a sign-in link to a stranger, so this copy runs on its
      // own, as it would on a system without the guard.
      role_ = Role::unguarded;
      return Status::success();
    }
    if (*claim == InstanceBackend::Claim::acquired) {
      role_ = Role::running;
      // Without a listener this copy still keeps the lock: later starts then fail loudly
      // instead of opening a second window on the same profile.
      // The core owns this guard and so outlives its listener; a handle held here would keep
      // the core alive through its own component.
      shell::AppCore* core = &app.core();
      (void)backend_->listen(
          [this, core](std::string_view received) { receive(core->handle(), received); });
      return Status::success();
    }

    if (!payload) {
      payload = encodeLaunchPayload(payloadWorkingDirectory(backend_->currentDirectory()),
                                    app.arguments());
      if (auto token = backend_->activationToken()) {
        payload = withActivationToken(std::move(*payload), *token);
      }
    }
    last = backend_->forward(*payload, timing_.answerTimeout);
    if (last == InstanceBackend::Delivery::answered) {
      role_ = Role::forwarded;
      app.exitCleanup();
      hooks_.endProcess(0);
      return Status::success();
    }
    if (last == InstanceBackend::Delivery::timedOut) {
      break;
    }
    // noListener: the holder has not bound its listener yet, or is on its way out.
    // closedWithoutAnswer: it died or was full; the lock may be free on the next try.
  }
  // The running copy is hung, stopped or cannot be reached. A second window on the same
  // profile is not an option, and a message would only tell the user what they already see (the
  // window that does not answer), so this start ends quietly, as a forwarded one does.
  role_ = Role::gaveUp;
  app.exitCleanup();
  hooks_.endProcess(0);
  return Status::success();
}

void SingleInstanceGuard::exitNotice(const shell::AppHandle& app) {
  (void)app;
  if (backend_) {
    backend_->release();
  }
}

void SingleInstanceGuard::receive(const shell::AppHandle& app, std::string_view payload) {
  if (!onSecondLaunch_) {
    return;
  }
  const ForwardedLaunch launch = decodeLaunchPayload(payload);
  // The token is for bringing a window forward while this launch is handled, and for nothing
  // earlier or later.
  (void)app.core().takeActivationToken();
  if (auto token = activationTokenOf(payload)) {
    app.core().offerActivationToken(std::move(*token));
  }
  onSecondLaunch_(app, launch.arguments, launch.workingDirectory);
  (void)app.core().takeActivationToken();
}

}  // namespace corvelle::single_instance
