// libFuzzer target for the window-state file reader: any bytes must be read or refused cleanly,
// and whatever is read must come back unchanged after a write and a second read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/window_state/window_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = corvelle::window_state::parseWindowStateText(text);
  if (!entries.ok()) {
    return 0;
  }
  const std::string written = corvelle::window_state::formatWindowStateText(*entries);
  auto again = corvelle::window_state::parseWindowStateText(written);
  if (!again.ok() || corvelle::window_state::formatWindowStateText(*again) != written) {
    __builtin_trap();
  }
  return 0;
}
