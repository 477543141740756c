#include "platform/window_state/window_state_store.h"

#include <cstdint>
#include <system_error>
#include <utility>

#include "platform/base/strict_json.h"
#include "platform/files/atomic_file.h"
#include "platform/window_state/window_state_file.h"

namespace corvelle::window_state {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::Window;

// x + width with the wrap of signed 32-bit arithmetic, without the undefined behaviour of a
// signed overflow: add as unsigned, then convert back (modular since C++20).
int32_t wrappingAdd(int32_t origin, uint32_t extent) {
  return static_cast<int32_t>(static_cast<uint32_t>(origin) + extent);
}

bool monitorContains(const Monitor& monitor, int32_t x, int32_t y) {
  const int64_t left = monitor.position.x;
  const int64_t top = monitor.position.y;
  return left <= x && x < left + monitor.size.width && top <= y && y < top + monitor.size.height;
}

// Applies a non-default record, step by step in a fixed order; the first failing step ends it.
Status applyRecord(Window& window, const SavedWindowState& record, TrackedAspects aspects) {
  if (aspects.has(Aspect::decorations)) {
    if (auto status = window.setDecorations(record.decorated); !status) {
      return status;
    }
  }
  // Where the windowing system places windows itself, the record's place means nothing.
  if (aspects.has(Aspect::position) && window.positionIsKnown()) {
    auto monitors = window.availableMonitors();
    if (!monitors) {
      return monitors.error();
    }
    // Off every monitor (one unplugged since, a new layout): the system's placement stands.
    if (isOnAnyMonitor(*monitors, record)) {
      // A maximized window goes back to where it was before maximizing, so that un-maximizing
      // later puts it there.
      const PhysicalPosition target = record.maximized
                                          ? PhysicalPosition{record.prevX, record.prevY}
                                          : PhysicalPosition{record.x, record.y};
      if (auto status = window.setOuterPosition(target); !status) {
        return status;
      }
    }
  }
  if (aspects.has(Aspect::size)) {
    if (auto status = window.setInnerSize(PhysicalSize{record.width, record.height}); !status) {
      return status;
    }
  }
  if (aspects.has(Aspect::maximized) && record.maximized) {
    if (auto status = window.maximize(); !status) {
      return status;
    }
  }
  if (aspects.has(Aspect::fullscreen)) {
    if (auto status = window.setFullscreen(record.fullscreen); !status) {
      return status;
    }
  }
  // A hidden record does not hide the window: it stays as the shell created it.
  if (aspects.has(Aspect::visible) && record.visible) {
    if (auto status = window.show(); !status) {
      return status;
    }
    if (auto status = window.setFocus(); !status) {
      return status;
    }
  }
  return Status::success();
}

// A first record read from the window, aspect by aspect; prev_x/prev_y stay 0.
Result<SavedWindowState> readFirstRecord(const Window& window, TrackedAspects aspects) {
  SavedWindowState record;
  if (aspects.has(Aspect::size)) {
    auto size = window.innerSize();
    if (!size) {
      return size.error();
    }
    record.width = size->width;  // kept even when zero
    record.height = size->height;
  }
  if (aspects.has(Aspect::position) && window.positionIsKnown()) {
    auto position = window.outerPosition();
    if (!position) {
      return position.error();
    }
    record.x = position->x;
    record.y = position->y;
  }
  const auto readFlag = [&](Aspect aspect, Result<bool> (Window::*query)() const,
                            bool SavedWindowState::*field) -> Status {
    if (!aspects.has(aspect)) {
      return Status::success();
    }
    auto answer = (window.*query)();
    if (!answer) {
      return answer.error();
    }
    record.*field = *answer;
    return Status::success();
  };
  if (auto status = readFlag(Aspect::maximized, &Window::isMaximized, &SavedWindowState::maximized);
      !status) {
    return status.error();
  }
  if (auto status = readFlag(Aspect::visible, &Window::isVisible, &SavedWindowState::visible);
      !status) {
    return status.error();
  }
  if (auto status =
          readFlag(Aspect::decorations, &Window::isDecorated, &SavedWindowState::decorated);
      !status) {
    return status.error();
  }
  if (auto status =
          readFlag(Aspect::fullscreen, &Window::isFullscreen, &SavedWindowState::fullscreen);
      !status) {
    return status.error();
  }
  return record;
}

Result<uint32_t> aspectsArgument(const nlohmann::json& arguments) {
  if (!arguments.is_object() || !arguments.contains("flags")) {
    return makeError("the argument \"flags\" is missing");
  }
  auto flags = readJsonInteger<uint32_t>(arguments.at("flags"));
  if (!flags) {
    return makeError("the argument \"flags\": " + flags.error().message);
  }
  return *flags;
}

}  // namespace

bool isOnAnyMonitor(const std::vector<Monitor>& monitors, const SavedWindowState& record) {
  const int32_t left = record.x;
  const int32_t top = record.y;
  const int32_t right = wrappingAdd(record.x, record.width);
  const int32_t bottom = wrappingAdd(record.y, record.height);
  for (const auto& monitor : monitors) {
    if (monitorContains(monitor, left, top) || monitorContains(monitor, right, top) ||
        monitorContains(monitor, left, bottom) || monitorContains(monitor, right, bottom)) {
      return true;
    }
  }
  return false;
}

Status restoreWindow(Window& window, StoreState& state, TrackedAspects aspects) {
  auto held = state.guard.hold();
  auto table = state.table.lock();
  const std::string& label = window.label();
  auto& entries = table.entries();
  if (auto found = entries.find(label); found != entries.end() && !found->second.isDefault()) {
    const SavedWindowState record = found->second;
    if (aspects.has(Aspect::size)) {
      state.sizeHolds.insert_or_assign(label,
                                       SizeHold{{record.width, record.height}, std::nullopt});
    }
    Status applied = applyRecord(window, record, aspects);
    // A window that takes its size at once has it now, and reports no resize for it afterwards:
    // what it took settles the hold. Any other window settles it with its first resize.
    if (auto hold = state.sizeHolds.find(label);
        hold != state.sizeHolds.end() && window.takesSizeAtOnce() &&
        !window.isMaximized().valueOr(false) && !window.isMinimized().valueOr(false)) {
      if (auto size = window.innerSize(); size && *size == hold->second.requested) {
        state.sizeHolds.erase(hold);
      } else if (size) {
        hold->second.given = *size;
      }
    }
    return applied;
  }
  auto first = readFirstRecord(window, aspects);
  if (!first) {
    return first.error();
  }
  entries.insert_or_assign(label, *first);
  if (aspects.has(Aspect::visible)) {
    if (auto status = window.show(); !status) {
      return status;
    }
    if (auto status = window.setFocus(); !status) {
      return status;
    }
  }
  return Status::success();
}

Status captureWindow(const Window& window, SavedWindowState& record, TrackedAspects aspects) {
  return captureWindow(window, record, aspects, nullptr);
}

Status captureWindow(const Window& window, SavedWindowState& record, TrackedAspects aspects,
                     const SizeHold* hold) {
  const bool wantsGeometry = aspects.has(Aspect::size) || aspects.has(Aspect::position);
  bool maximized = false;
  bool minimized = false;
  if (wantsGeometry || aspects.has(Aspect::maximized)) {
    auto answer = window.isMaximized();
    if (!answer) {
      return answer.error();
    }
    maximized = *answer;
  }
  if (wantsGeometry) {
    auto answer = window.isMinimized();
    if (!answer) {
      return answer.error();
    }
    minimized = *answer;
  }
  if (aspects.has(Aspect::maximized)) {
    record.maximized = maximized;
  }
  if (aspects.has(Aspect::fullscreen)) {
    auto answer = window.isFullscreen();
    if (!answer) {
      return answer.error();
    }
    record.fullscreen = *answer;
  }
  if (aspects.has(Aspect::decorations)) {
    auto answer = window.isDecorated();
    if (!answer) {
      return answer.error();
    }
    record.decorated = *answer;
  }
  if (aspects.has(Aspect::visible)) {
    auto answer = window.isVisible();
    if (!answer) {
      return answer.error();
    }
    record.visible = *answer;
  }
  // A maximized or minimized window's geometry is not the one to come back to; the last normal
  // size and position stay.
  if (maximized || minimized) {
    return Status::success();
  }
  if (aspects.has(Aspect::size)) {
    auto size = window.innerSize();
    if (!size) {
      return size.error();
    }
    if (size->width > 0 && size->height > 0 && (hold == nullptr || !hold->keeps(*size))) {
      record.width = size->width;
      record.height = size->height;
    }
  }
  if (aspects.has(Aspect::position) && window.positionIsKnown()) {
    auto position = window.outerPosition();
    if (!position) {
      return position.error();
    }
    record.x = position->x;
    record.y = position->y;
  }
  return Status::success();
}

void onWindowMoved(const Window& window, const std::string& label, StoreState& state,
                   TrackedAspects aspects, PhysicalPosition position) {
  if (!aspects.has(Aspect::position) || !window.positionIsKnown() || !state.guard.isFree()) {
    return;
  }
  // Windows parks a minimized window far off-screen; that is no place to return to.
  if (window.isMinimized().valueOr(false)) {
    return;
  }
  auto table = state.table.lock();
  auto found = table.entries().find(label);
  if (found == table.entries().end()) {
    return;
  }
  auto& record = found->second;
  // A report of the position already on record is no move. The window manager repeats the place
  // of a window it maps: a restored maximized window reports its maximized place once more,
  // and shifting prev then would lose where the window was before it was maximized.
  if (record.x == position.x && record.y == position.y) {
    return;
  }
  // Maximizing moves the window too, so prev_x/prev_y keep where it was before.
  record.prevX = record.x;
  record.prevY = record.y;
  record.x = position.x;
  record.y = position.y;
}

void onWindowResized(const Window& window, const std::string& label, StoreState& state,
                     TrackedAspects aspects, PhysicalSize size) {
  if (!aspects.has(Aspect::size) || !state.guard.isFree()) {
    return;
  }
  const bool maximized = window.isMaximized().valueOr(false);
  const bool minimized = window.isMinimized().valueOr(false);
  if (maximized || minimized) {
    return;
  }
  auto table = state.table.lock();
  auto found = table.entries().find(label);
  if (found == table.entries().end()) {
    return;
  }
  // The first size after a restore is the one the window took; when it is not the record's, the
  // record keeps the user's size until the window's size changes again.
  if (auto held = state.sizeHolds.find(label); held != state.sizeHolds.end()) {
    SizeHold& hold = held->second;
    if (!hold.given && size != hold.requested) {
      hold.given = size;
      return;
    }
    if (hold.given && *hold.given == size) {
      return;
    }
    state.sizeHolds.erase(held);
  }
  found->second.width = size.width;
  found->second.height = size.height;
}

void onCloseRequested(const Window& window, const std::string& label, StoreState& state,
                      TrackedAspects aspects) {
  auto table = state.table.lock();
  auto found = table.entries().find(label);
  if (found == table.entries().end()) {
    return;
  }
  const auto held = state.sizeHolds.find(label);
  (void)captureWindow(window, found->second, aspects,
                      held != state.sizeHolds.end() ? &held->second : nullptr);
}

WindowStateKeeper::WindowStateKeeper(WindowStateSettings settings)
    : settings_(std::move(settings)), state_(std::make_shared<StoreState>()) {}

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
  if (settings_.excludedLabels.contains(label)) {
    return;
  }
  if (!settings_.skipRestoreLabels.contains(label)) {
    (void)restoreWindow(*window, settings_.aspects);
  }
  {
    auto table = state_->table.lock();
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

void WindowStateKeeper::applicationExited(const StoreEnvironment& environment) {
  (void)saveWindowStates(environment, settings_.aspects);
}

std::optional<Result<nlohmann::json>> WindowStateKeeper::invoke(
    std::string_view operation, const nlohmann::json& arguments,
    const StoreEnvironment& environment) {
  if (operation == "filename") {
    return Result<nlohmann::json>(nlohmann::json(settings_.fileName));
  }
  if (operation == "save_window_state") {
    auto flags = aspectsArgument(arguments);
    if (!flags) {
      return Result<nlohmann::json>(flags.error());
    }
    if (auto status = saveWindowStates(environment, TrackedAspects(*flags)); !status) {
      return Result<nlohmann::json>(status.error());
    }
    return Result<nlohmann::json>(nlohmann::json(nullptr));
  }
  if (operation == "restore_state") {
    if (!arguments.is_object() || !arguments.contains("label")) {
      return Result<nlohmann::json>(makeError("the argument \"label\" is missing"));
    }
    auto label = readJsonString(arguments.at("label"));
    if (!label) {
      return Result<nlohmann::json>(makeError("the argument \"label\": " + label.error().message));
    }
    auto flags = aspectsArgument(arguments);
    if (!flags) {
      return Result<nlohmann::json>(flags.error());
    }
    for (const auto& window : environment.openWindows()) {
      if (window && window->label() == *label) {
        if (auto status = restoreWindow(*window, TrackedAspects(*flags)); !status) {
          return Result<nlohmann::json>(status.error());
        }
        return Result<nlohmann::json>(nlohmann::json(nullptr));
      }
    }
    return Result<nlohmann::json>(makeError("no open window has the label \"" + *label + "\""));
  }
  return std::nullopt;
}

WindowStateMap WindowStateKeeper::entries() const {
  auto table = state_->table.lock();
  return table.entries();
}

}  // namespace corvelle::window_state
