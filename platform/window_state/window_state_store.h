// The window-state store: the table of records loaded from the file and saved to it, and every
// window it follows (restored when it is created, its events followed, captured when it closes).
// No OS calls and no dependence on the running application: the caller supplies the configuration
// folder and the open windows through StoreEnvironment, so everything here runs against fake
// windows. The algorithms are in window_restore.h, window_capture.h and window_events.h; the
// page-bridge operations in window_state_bridge.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/shell/window.h"
#include "platform/window_state/store_state.h"
#include "platform/window_state/window_state.h"

namespace corvelle::window_state {

struct StoreEnvironment {
  // The configuration folder (roaming application data + identifier); it may not exist yet.
  std::function<Result<std::filesystem::path>()> configDir;
  // The windows that are open right now.
  std::function<std::vector<std::shared_ptr<shell::Window>>()> openWindows;
};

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
