// The page bridge's internals script (bridge.js), compiled in.
#pragma once

#include <string_view>

namespace corvelle::shell {

std::string_view bridgeScript();

}  // namespace corvelle::shell
