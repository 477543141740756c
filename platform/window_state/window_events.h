// Following a window between restore and close: a move or a resize the user makes updates the
// window's record (a restore's own do not), and a close request captures the record once more.
#pragma once

#include <string>

#include "platform/shell/geometry.h"
#include "platform/shell/window.h"
#include "platform/window_state/store_state.h"
#include "platform/window_state/window_state.h"

namespace corvelle::window_state {

// The handlers of one followed window, bound to its label.
void onWindowMoved(const shell::Window& window, const std::string& label, StoreState& state,
                   TrackedAspects aspects, shell::PhysicalPosition position);
void onWindowResized(const shell::Window& window, const std::string& label, StoreState& state,
                     TrackedAspects aspects, shell::PhysicalSize size);
void onCloseRequested(const shell::Window& window, const std::string& label, StoreState& state,
                      TrackedAspects aspects);

}  // namespace corvelle::window_state
