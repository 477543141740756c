// The window class every program window is made with: the WebView2 window's procedure, the arrow
// cursor, the system's window background and the program's own icon. Program windows are found by
// this class's name (orderly_end.h).
#pragma once

#include <windows.h>

#include "platform/base/result.h"

namespace corvelle::shell {

// Registering it again (a second backend in one process) is no error.
Status registerShellWindowClass(HINSTANCE instance);

}  // namespace corvelle::shell
