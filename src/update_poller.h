// The update poller: a thread of its own that runs one update at once and then six hours after
// each run has ended. A run checks for a newer signed release, downloads and verifies it, installs
// it and, where the installation completes inside the running program, tells the user and offers
// to restart. Every failure ends the run silently; the next run starts from the beginning.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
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
MessageDialogSpec updateNotice(std::string_view version);

// What a run needs besides the application.
struct UpdateRunParts {
  updater::UpdaterFactory makeUpdater;
  // Shows the notice without waiting for the answer, which arrives later on another thread.
  std::function<void(const MessageDialogSpec& notice, DialogAnswer answer)> showNotice;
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

// Starts the poller on a thread of its own that nobody waits for; fails only when the thread
// cannot be created. Main thread.
Status startUpdatePoller(const shell::AppHandle& app, UpdateRunParts parts);

}  // namespace corvelle
