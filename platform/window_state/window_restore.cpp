#include "platform/window_state/window_restore.h"

#include <cstdint>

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

}  // namespace corvelle::window_state
