// When a window's move or resize is news to its listeners, written once for every backend: the
// first place and size a window reports count, and after that only a change does. Windowing
// systems repeat themselves (a configure for every step of a frame change, WM_SIZE and WM_MOVE
// for each other's sake, a DPI change that keeps the size), and a listener such as the
// window-state store takes every report as the user's doing.
//
// The backend feeds only geometry that is the window's own: a place read while a window manager
// is still rearranging its frame, a minimised window's parking place or a window taken off the
// screen for its page's unload are never reported, and do not replace the last place reported.
#pragma once

#include <optional>

#include "platform/shell/geometry.h"
#include "platform/shell/window.h"

namespace corvelle::shell {

class GeometryReports {
 public:
  // The window's outer position is `position` now: the moved event to emit, if it is news.
  std::optional<WindowEvent> moveTo(PhysicalPosition position);
  // The window's inner size is `size` now: the resized event to emit, if it is news.
  std::optional<WindowEvent> resizeTo(PhysicalSize size);

 private:
  std::optional<PhysicalPosition> position_;
  std::optional<PhysicalSize> size_;
};

}  // namespace corvelle::shell
