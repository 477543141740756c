// Taking a window's record from the live window: the flags always, the size and the position only
// from a window in its normal state, since a maximized or minimized window's geometry is not the
// one to come back to.
#pragma once

#include "platform/base/result.h"
#include "platform/shell/window.h"
#include "platform/window_state/store_state.h"
#include "platform/window_state/window_state.h"

namespace corvelle::window_state {

// Refreshes `record` from the live window. Size and position are left alone while the window is
// maximized or minimized, and a size with a zero side is not taken. The first failing query ends
// the capture with an error; fields stored before it stay.
Status captureWindow(const shell::Window& window, SavedWindowState& record, TrackedAspects aspects);
// The same, keeping the record's size while `hold` says the window has not left the size it was
// given in its place. Where the windowing system keeps the window's place from the program, the
// record's position stays as it is.
Status captureWindow(const shell::Window& window, SavedWindowState& record, TrackedAspects aspects,
                     const SizeHold* hold);

}  // namespace corvelle::window_state
