// The engine runs a document-start script in every frame; the window's own scripts (the desktop
// marker, the bridge) belong to the top-level document only.
#pragma once

#include <string>
#include <string_view>

namespace corvelle::shell {

// Wraps a document-start script so that it acts only in the top-level document. The script still
// runs in its own function scope.
std::string topFrameOnly(std::string_view script);

}  // namespace corvelle::shell
