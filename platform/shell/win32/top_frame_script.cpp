#include "platform/shell/win32/top_frame_script.h"

namespace corvelle::shell {

std::string topFrameOnly(std::string_view script) {
  // A line break before the closing brace, so that a script ending in a line comment still
  // closes the function.
  return "if (window === window.top) { (function () {\n" + std::string(script) + "\n})(); }";
}

}  // namespace corvelle::shell
