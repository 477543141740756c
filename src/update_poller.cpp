#include "src/update_poller.h"

namespace corvelle {

MessageDialogSpec updateNotice(std::string_view version) {
  MessageDialogSpec notice;
  notice.title = std::string(kUpdateNoticeTitle);
  notice.message = "Corvelle " + std::string(version) +
                   " is installed. Restart to start using it. Your writing is saved.";
  notice.kind = MessageKind::info;
  notice.okLabel = std::string(kRestartLabel);
  notice.cancelLabel = std::string(kLaterLabel);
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

}  // namespace corvelle
