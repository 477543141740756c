#include "platform/window_state/window_events.h"

#include "platform/window_state/window_capture.h"

namespace corvelle::window_state {

using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::Window;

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

}  // namespace corvelle::window_state
