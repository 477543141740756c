// The window-state store's portable logic: restore a window from its record, capture a record
// from a live window, follow a window's events, and load and save the table. No OS calls and no
// dependence on the running application: the caller supplies the configuration folder and the
// open windows through StoreEnvironment, so everything here runs against fake windows.
//
// Everything runs on the main thread. Locks: a restore takes the RestoreGuard and then the table's
// mutex; the move and resize handlers only test the guard (and let it go) before taking the
// table; capture on close and the save take only the table. Nothing takes them the other way.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/shell/geometry.h"
#include "platform/shell/window.h"
#include "platform/window_state/window_state.h"

namespace corvelle::window_state {

// A restored size the window has not taken (below its minimum, larger than the screen, or a
// size in pixels that a new scale factor turns into too few units): the record keeps the size
// the user chose until the user changes the window's size.
struct SizeHold {
  shell::PhysicalSize requested;             // the record's size, applied by the restore
  std::optional<shell::PhysicalSize> given;  // the size the window got in its place
  // Whether a window of `current` size still has the size it got in place of the record's.
  bool keeps(shell::PhysicalSize current) const { return given && *given == current; }
};

// What the store shares with the event handlers of every window it follows.
struct StoreState {
  WindowStateTable table;
  RestoreGuard guard;
  // Label -> the restored size that stands while the window keeps the size it was given. Used
  // under the table's mutex.
  std::map<std::string, SizeHold> sizeHolds;
};

struct StoreEnvironment {
  // The configuration folder (roaming application data + identifier); it may not exist yet.
  std::function<Result<std::filesystem::path>()> configDir;
  // The windows that are open right now.
  std::function<std::vector<std::shared_ptr<shell::Window>>()> openWindows;
};

// Whether one corner of the record's rectangle (x, y, width, height) lies on one of the monitors.
// The corners are computed in wrapping signed 32-bit arithmetic: x + width past INT32_MAX comes
// out negative, as the position arithmetic of the window system does. A monitor's own bounds
// (L + W, T + H) are exact, so a monitor at the far edge of the coordinate range still counts.
bool isOnAnyMonitor(const std::vector<shell::Monitor>& monitors, const SavedWindowState& record);

// Applies the window's record, or takes a first record from the window when there is none (or
// only the default). Holds the guard and the table for its whole run; the first failing window
// query or command ends it.
Status restoreWindow(shell::Window& window, StoreState& state, TrackedAspects aspects);

// Refreshes `record` from the live window. Size and position are left alone while the window is
// maximized or minimized, and a size with a zero side is not taken. The first failing query ends
// the capture with an error; fields stored before it stay.
Status captureWindow(const shell::Window& window, SavedWindowState& record, TrackedAspects aspects);
// The same, keeping the record's size while `hold` says the window has not left the size it was
// given in its place. Where the windowing system keeps the window's place from the program, the
// record's position stays as it is.
Status captureWindow(const shell::Window& window, SavedWindowState& record, TrackedAspects aspects,
                     const SizeHold* hold);

// The handlers of one followed window, bound to its label.
void onWindowMoved(const shell::Window& window, const std::string& label, StoreState& state,
                   TrackedAspects aspects, shell::PhysicalPosition position);
void onWindowResized(const shell::Window& window, const std::string& label, StoreState& state,
                     TrackedAspects aspects, shell::PhysicalSize size);
void onCloseRequested(const shell::Window& window, const std::string& label, StoreState& state,
                      TrackedAspects aspects);

// The store as one object: the settings it was registered with and the shared state.
class WindowStateKeeper {
 public:
  explicit WindowStateKeeper(WindowStateSettings settings = {});

  const WindowStateSettings& settings() const { return settings_; }

  // Fills the table from the file; with no folder, no file or a file that breaks a reading rule
  // the table is empty.
  void loadWindowStates(const StoreEnvironment& environment);
  // A window was created: restore it, make sure it has an entry and follow its events.
  void attachWindow(const std::shared_ptr<shell::Window>& window);
  Status restoreWindow(shell::Window& window, TrackedAspects aspects);
  // Refreshes the entries of open windows and writes the whole table to the file.
  Status saveWindowStates(const StoreEnvironment& environment, TrackedAspects aspects);
  // The application-exit handler: saves with the tracked aspects; a failure goes nowhere.
  void applicationExited(const StoreEnvironment& environment);

  // The page-bridge operations "save_window_state" {flags}, "restore_state" {label, flags} and
  // "filename". nullopt for any other operation.
  std::optional<Result<nlohmann::json>> invoke(std::string_view operation,
                                               const nlohmann::json& arguments,
                                               const StoreEnvironment& environment);

  // A copy of the table as it stands.
  WindowStateMap entries() const;

 private:
  WindowStateSettings settings_;
  std::shared_ptr<StoreState> state_;
};

}  // namespace corvelle::window_state
