// The page bridge's scripts, compiled in: the page-side internals (bridge.js) and the carrier that
// runs in the bridge's own script world (bridge_world.js).
#pragma once

#include <string_view>

namespace corvelle::shell {

std::string_view bridgeScript();
std::string_view bridgeWorldScript();

// The script world that alone sees the page bridge's message handler.
inline constexpr const char* kBridgeWorld = "corvelle-bridge";

}  // namespace corvelle::shell
