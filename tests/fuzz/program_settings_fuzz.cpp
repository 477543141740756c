// libFuzzer target for the settings file reader: any bytes must be read or refused cleanly, and
// whatever is read must come back unchanged after a write and a second read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/settings/program_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = corvelle::settings::parseProgramSettingsText(text);
  if (!settings.ok()) {
    return 0;
  }
  const std::string written = corvelle::settings::formatProgramSettingsText(*settings);
  auto again = corvelle::settings::parseProgramSettingsText(written);
  if (!again.ok() || !(*again == *settings)) {
    __builtin_trap();
  }
  return 0;
}
