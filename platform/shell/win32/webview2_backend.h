// The Windows backend of the window shell: Win32 windows, each holding one WebView2 web view.
#pragma once

#include <memory>

#include "platform/shell/app.h"

namespace corvelle::shell {

std::unique_ptr<Backend> makeWebView2Backend();

}  // namespace corvelle::shell
