// The program's own settings, kept in "settings.json" in the configuration folder.
//
// Reading is strict: the whole text is one JSON object (no byte-order mark, nothing after it, no
// key twice). "zoom", when present, is a finite number from kMinZoom to kMaxZoom. Other keys are
// skipped whatever they hold, so that a file a newer version wrote still gives its zoom. Anything
// else refuses the whole file, and the caller goes on with the defaults: a damaged file never
// stops the program nor changes what the user sees beyond the default zoom.
//
// Writing: "{}" when nothing is kept, otherwise one key per line, two spaces of indentation.
// Saving replaces the file atomically, so a crash part-way leaves the old file whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::settings {

inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 5.0;
// A settings file is tiny; anything bigger is not one of ours and is not read at all.
inline constexpr std::size_t kMaxSettingsFileSize = 64 * 1024;
inline constexpr std::string_view kSettingsFileName = "settings.json";

struct ProgramSettings {
  // The zoom level of the service's pages; absent: 1 (100 %).
  std::optional<double> zoom;

  bool operator==(const ProgramSettings&) const = default;
};

Result<ProgramSettings> parseProgramSettingsText(std::string_view text);
std::string formatProgramSettingsText(const ProgramSettings& settings);

// A missing file gives the defaults; a file that cannot be read or is refused gives an error.
Result<ProgramSettings> readProgramSettingsFile(const std::filesystem::path& path);
// Creates the folder when needed.
Status writeProgramSettingsFile(const std::filesystem::path& path, const ProgramSettings& settings);

// What a window keeps of its zoom: loaded once, saved when the level of the service's pages
// changes. A file that was refused at load is replaced by the first save.
class ZoomMemory {
 public:
  // `file` empty: nothing is read or written (no configuration folder is known).
  explicit ZoomMemory(std::filesystem::path file);

  // The level to show the service's pages at.
  double level() const { return level_; }
  // The service's pages are now at `level` (keys, wheel, reset). Saved when it is a valid level
  // other than the kept one; the error says why a save failed (the level is kept in memory).
  Status remember(double level);

 private:
  std::filesystem::path file_;
  double level_ = 1.0;
};

}  // namespace corvelle::settings
