// The options the program starts the engine's environment with: its browser arguments and the
// oldest runtime it accepts.
#pragma once

#include <WebView2.h>

#include "platform/shell/win32/com_ptr.h"

namespace corvelle::shell {

ComPtr<ICoreWebView2EnvironmentOptions> makeEnvironmentOptions();

}  // namespace corvelle::shell
