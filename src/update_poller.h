// The update poller: a thread of its own that runs one update at once and then six hours after
// each run has ended. A run checks for a newer signed release, downloads and verifies it, installs
// it and, where the installation completes inside the running program, tells the user and offers
// to restart. Every failure ends the run silently; the next run starts from the beginning.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dialog/dialog.h"
#include "platform/shell/app.h"
#include "platform/updater/updater.h"

namespace corvelle {

// Counted from the end of one run to the start of the next.
inline constexpr std::chrono::seconds kPollInterval{21600};

// The notice after an installation, and its answer.
inline constexpr std::string_view kUpdateNoticeTitle = "Update ready";
inline constexpr std::string_view kRestartLabel = "Restart now";
inline constexpr std::string_view kLaterLabel = "Later";
MessageDialogAttributes updateNotice(std::string_view version);

// What a run needs besides the application.
struct UpdateRunParts {
  updater::UpdaterFactory makeUpdater;
  // Shows the notice without waiting for the answer, which arrives later on another thread.
  std::function<void(const MessageDialogAttributes& notice, DialogAnswer answer)> showNotice;
  // Ends the event loop the orderly way and starts the program again.
  std::function<void()> restart;
};

// Set once an installation has succeeded; from then on runs do nothing. Process-wide.
std::atomic<bool>& updateInstalledFlag();

// One run, start to end, on the calling thread.
void runUpdate(const shell::AppHandle& app, const UpdateRunParts& parts);

// The poller's body: run, sleep the interval, and again, until `keepGoing` says no (the program's
// poller never stops; tests stop it). The sleep is the caller's, so that tests need no real time.
void pollForUpdates(const shell::AppHandle& app, const UpdateRunParts& parts,
                    const std::function<void(std::chrono::seconds)>& sleep,
                    const std::function<bool()>& keepGoing);

// What the program's runs use: the registered updater component, the message dialog (on the main
// thread) and the application's restart. Main thread.
UpdateRunParts programUpdateRunParts(const shell::AppHandle& app);

// How long the first run waits for its gate at most: an app page that never loads (the service
// is down, the system offline) must not keep the program from being mended by an update.
inline constexpr std::chrono::seconds kFirstRunWaitLimit{60};

// What the first run waits for: the app page's load. Until then the run would compete with the
// page for the network, and its TLS set-up (the certificate store read, the handshake) would run
// during the start. Any thread.
class FirstRunGate {
 public:
  void open();
  // True once opened; false when `limit` passed first.
  bool waitFor(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Starts the poller on a thread of its own that nobody waits for; its first run waits for `gate`
// (at most kFirstRunWaitLimit). Fails only when the thread cannot be created. Main thread.
Status startUpdatePoller(const shell::AppHandle& app, UpdateRunParts parts,
                         std::shared_ptr<FirstRunGate> gate);

}  // namespace corvelle
