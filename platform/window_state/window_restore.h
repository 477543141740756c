// Putting a window back the way its record says: where it was (when that place is still on a
// monitor), its size, maximized, full screen, decorated and shown; or, for a window without a
// record, taking its first record from it.
#pragma once

#include <vector>

#include "platform/base/result.h"
#include "platform/shell/window.h"
#include "platform/window_state/store_state.h"
#include "platform/window_state/window_state.h"

namespace corvelle::window_state {

// Whether one corner of the record's rectangle (x, y, width, height) lies on one of the monitors.
// The corners are computed in wrapping signed 32-bit arithmetic: x + width past INT32_MAX comes
// out negative, as the position arithmetic of the window system does. A monitor's own bounds
// (L + W, T + H) are exact, so a monitor at the far edge of the coordinate range still counts.
bool isOnAnyMonitor(const std::vector<shell::Monitor>& monitors, const SavedWindowState& record);

// Applies the window's record, or takes a first record from the window when there is none (or
// only the default). Holds the guard and the table for its whole run; the first failing window
// query or command ends it.
Status restoreWindow(shell::Window& window, StoreState& state, TrackedAspects aspects);

}  // namespace corvelle::window_state
