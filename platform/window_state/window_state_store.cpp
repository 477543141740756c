#include "platform/window_state/window_state_store.h"

#include <system_error>
#include <utility>

#include "platform/files/atomic_file.h"
#include "platform/window_state/window_capture.h"
#include "platform/window_state/window_events.h"
#include "platform/window_state/window_restore.h"
#include "platform/window_state/window_state_file.h"

namespace corvelle::window_state {

using shell::Window;

WindowStateKeeper::WindowStateKeeper(WindowStateSettings settings)
    : settings_(std::move(settings)), state_(std::make_shared<StoreState>()) {}

// Reads the file before taking the lock and replaces the table even when reading fails. It has to
// run before windows are attached, or the records made for them would be lost.
void WindowStateKeeper::loadWindowStates(const StoreEnvironment& environment) {
  WindowStateMap loaded;
  if (auto folder = environment.configDir(); folder) {
    if (auto entries = readWindowStateFile(*folder / settings_.fileName); entries) {
      loaded = std::move(*entries);
    }
  }
  auto table = state_->table.lock();
  table.entries() = std::move(loaded);
}

void WindowStateKeeper::attachWindow(const std::shared_ptr<Window>& window) {
  std::string label = window->label();
  // An excluded window gets no restore, no record and no listener from here.
  if (settings_.excludedLabels.contains(label)) {
    return;
  }
  if (!settings_.skipRestoreLabels.contains(label)) {
    (void)restoreWindow(*window, settings_.aspects);
  }
  {
    auto table = state_->table.lock();
    // Leaves an existing record alone and adds a default one where the restore was skipped or
    // failed. The event handlers only update records they find, so without it this window's
    // changes would go unrecorded.
    table.entries().try_emplace(label);
  }
  // The listener lives inside the window, so it holds the window weakly; the shared state it
  // holds strongly, so the handlers outlive the keeper if the shell keeps the window longer.
  window->addEventListener([weakWindow = std::weak_ptr<Window>(window), label = std::move(label),
                            state = state_,
                            aspects = settings_.aspects](const shell::WindowEvent& event) {
    const auto live = weakWindow.lock();
    if (!live) {
      return;
    }
    switch (event.kind) {
      case shell::WindowEventKind::moved:
        onWindowMoved(*live, label, *state, aspects, event.position);
        break;
      case shell::WindowEventKind::resized:
        onWindowResized(*live, label, *state, aspects, event.size);
        break;
      case shell::WindowEventKind::closeRequested:
        onCloseRequested(*live, label, *state, aspects);
        break;
      // The record is kept, so the next save still writes the closed window's last state.
      case shell::WindowEventKind::destroyed:
        break;
    }
  });
}

Status WindowStateKeeper::restoreWindow(Window& window, TrackedAspects aspects) {
  return window_state::restoreWindow(window, *state_, aspects);
}

Status WindowStateKeeper::saveWindowStates(const StoreEnvironment& environment,
                                           TrackedAspects aspects) {
  auto folder = environment.configDir();
  if (!folder) {
    return folder.error();
  }
  const auto path = *folder / settings_.fileName;
  const auto windows = environment.openWindows();
  std::string text;
  {
    auto table = state_->table.lock();
    for (auto& [label, record] : table.entries()) {
      for (const auto& window : windows) {
        if (window && window->label() == label) {
          const auto held = state_->sizeHolds.find(label);
          const SizeHold* hold = held != state_->sizeHolds.end() ? &held->second : nullptr;
          if (auto status = captureWindow(*window, record, aspects, hold); !status) {
            return status;
          }
          break;
        }
      }
    }
    text = formatWindowStateText(table.entries());
  }
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) {
    return makeError("cannot create " + folder->string() + ": " + error.message());
  }
  return files::replaceFileAtomically(path, text);
}

// The status is dropped, so a failed save is not reported to the caller at exit.
void WindowStateKeeper::applicationExited(const StoreEnvironment& environment) {
  (void)saveWindowStates(environment, settings_.aspects);
}

// Returns a copy, made while the lock is still held, so the caller can read it without holding up
// the table.
WindowStateMap WindowStateKeeper::entries() const {
  auto table = state_->table.lock();
  return table.entries();
}

}  // namespace corvelle::window_state
