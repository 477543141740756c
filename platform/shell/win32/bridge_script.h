// The page bridge's internals script for the WebView2 web view (bridge.js), compiled in.
#pragma once

#include <string_view>

namespace corvelle::shell {

std::string_view webView2BridgeScript();

}  // namespace corvelle::shell
