// The window-state file: reading it by strict rules and writing it in its fixed layout.
//
// Reading: the whole text is one JSON object and nothing but white space follows it. Each member
// is a window label whose value is an object holding all ten record keys ("width", "height", "x",
// "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"), each exactly once,
// each of the right type and within the range of that type; other keys are skipped whatever
// they hold. When a label occurs twice the later member counts. Anything else refuses the whole
// file: the caller then starts from an empty table.
//
// Writing: two spaces of indentation per level, ": " between key and value, one member or key per
// line, keys in record order, no line break after the closing brace, "{}" for an empty table.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/window_state/window_state.h"

namespace corvelle::window_state {

// The file is read through a buffer of this many bytes, never slurped whole.
inline constexpr std::size_t kReadBufferSize = 8192;

Result<WindowStateMap> parseWindowStateText(std::string_view text);
Result<WindowStateMap> readWindowStateFile(const std::filesystem::path& path);

std::string formatWindowStateText(const WindowStateMap& entries);

}  // namespace corvelle::window_state
