#include "src/update_poller.h"

#include <thread>

#include "platform/process/thread.h"
#include "platform/updater/updater_component.h"

namespace corvelle {

MessageDialogAttributes updateNotice(std::string_view version) {
  MessageDialogAttributes notice;
  notice.title = std::string(kUpdateNoticeTitle);
  notice.message = "Corvelle " + std::string(version) +
                   " is installed. Restart to start using it. Your writing is saved.";
  notice.kind = MessageKind::info;
  notice.okLabel = std::string(kRestartLabel);
  notice.cancelLabel = std::string(kLaterLabel);
  // The notice comes while the writer may be typing: no key meant for the editor may answer it.
  notice.takesFocus = false;
  notice.okIsDefault = false;
  return notice;
}

std::atomic<bool>& updateInstalledFlag() {
  static std::atomic<bool> installed = false;
  return installed;
}

void runUpdate(const shell::AppHandle& app, const UpdateRunParts& parts) {
  if (updateInstalledFlag().load()) {
    return;
  }
  auto updater = parts.makeUpdater(app);
  if (!updater) {
    return;
  }
  auto found = (*updater)->checkForUpdate();
  if (!found || !*found) {
    return;
  }
  const updater::PendingUpdate& update = **found;
  auto package = (*updater)->downloadUpdate(update);
  if (!package) {
    return;
  }
  if (Status installed = (*updater)->installUpdate(update, std::move(*package)); !installed) {
    return;
  }
  updateInstalledFlag().store(true);
  // The run ends here; the answer comes later, on the dialog's own thread.
  parts.showNotice(updateNotice(update.version), [restart = parts.restart](bool accepted) {
    if (accepted && restart) {
      restart();
    }
  });
}

void pollForUpdates(const shell::AppHandle& app, const UpdateRunParts& parts,
                    const std::function<void(std::chrono::seconds)>& sleep,
                    const std::function<bool()>& keepGoing) {
  while (keepGoing()) {
    // Each run holds a handle of its own.
    const shell::AppHandle runHandle = app;
    runUpdate(runHandle, parts);
    sleep(kPollInterval);
  }
}

UpdateRunParts programUpdateRunParts(const shell::AppHandle& app) {
  UpdateRunParts parts;
  // The component list never changes once the program runs, so the poller thread may keep this.
  auto* component = app.component<updater::UpdaterComponent>("updater");
  parts.makeUpdater =
      [component](const shell::AppHandle& run) -> Result<std::unique_ptr<updater::Updater>> {
    if (component == nullptr) {
      return makeError("the program has no updater");
    }
    return component->makeUpdater(run);
  };
  parts.showNotice = [app](const MessageDialogAttributes& notice, DialogAnswer answer) {
    // The box belongs to the main thread; the run does not wait for it.
    app.postToMainThread([app, notice, answer = std::move(answer)]() mutable {
      if (auto* dialog = app.component<MessageDialog>("dialog")) {
        // A box that cannot be shown leaves the update for the next start.
        (void)dialog->show(notice, nullptr, std::move(answer));
      }
    });
  };
  parts.restart = [app] { app.restart(); };
  return parts;
}

void FirstRunGate::open() {
  {
    const std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool FirstRunGate::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return opened_.wait_for(lock, limit, [this] { return open_; });
}

Status startUpdatePoller(const shell::AppHandle& app, UpdateRunParts parts,
                         std::shared_ptr<FirstRunGate> gate) {
  return startDetachedThread([app, parts = std::move(parts), gate = std::move(gate)] {
    if (gate) {
      (void)gate->waitFor(kFirstRunWaitLimit);
    }
    pollForUpdates(
        app, parts, [](std::chrono::seconds interval) { std::this_thread::sleep_for(interval); },
        [] { return true; });
  });
}

}  // namespace corvelle
