// What the window-state store shares with the event handlers of every window it follows: the
// table of records, the guard that keeps a restore's own moves and resizes out of the records,
// and the restored sizes a window has not taken yet.
//
// Everything runs on the main thread. Locks: a restore takes the RestoreGuard and then the table's
// mutex; the move and resize handlers only test the guard (and let it go) before taking the
// table; capture on close and the save take only the table. Nothing takes them the other way.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/shell/geometry.h"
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

struct StoreState {
  WindowStateTable table;
  RestoreGuard guard;
  // Label -> the restored size that stands while the window keeps the size it was given. Used
  // under the table's mutex.
  std::map<std::string, SizeHold> sizeHolds;
};

}  // namespace corvelle::window_state
