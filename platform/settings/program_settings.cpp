#include "platform/settings/program_settings.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base/strict_json.h"
#include "platform/files/atomic_file.h"

namespace corvelle::settings {
namespace {

constexpr std::string_view kZoomKey = "zoom";

bool validZoom(double level) {
  return std::isfinite(level) && level >= kMinZoom && level <= kMaxZoom;
}

// Levels this close count as one: a level read back from the engine may differ in the last bits
// from the one that was set, and that is no reason to write the file again.
bool sameZoom(double a, double b) {
  return std::fabs(a - b) < 1e-9;
}

}  // namespace

Result<ProgramSettings> parseProgramSettingsText(std::string_view text) {
  if (text.size() > kMaxSettingsFileSize) {
    return makeError("the settings file is larger than " + std::to_string(kMaxSettingsFileSize) +
                     " bytes");
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    return makeError("the settings file starts with a byte-order mark");
  }
  auto document = parseStrictJson(text, StrictJsonOptions{.maxDepth = 64});
  if (!document) {
    return makeError("the settings file is not valid JSON: " + document.error().message);
  }
  if (!document->is_object()) {
    return makeError("the settings file does not hold a JSON object");
  }
  ProgramSettings settings;
  if (auto zoom = document->find(kZoomKey); zoom != document->end()) {
    // Booleans are not numbers here, nor are numbers written as strings.
    if (!zoom->is_number()) {
      return makeError("\"zoom\" is not a number");
    }
    const double level = zoom->get<double>();
    if (!validZoom(level)) {
      return makeError("\"zoom\" is outside " + std::to_string(kMinZoom) + " to " +
                       std::to_string(kMaxZoom));
    }
    settings.zoom = level;
  }
  return settings;
}

std::string formatProgramSettingsText(const ProgramSettings& settings) {
  if (!settings.zoom) {
    return "{}";
  }
  // The shortest text that reads back as the same number.
  return "{\n  \"zoom\": " + nlohmann::json(*settings.zoom).dump() + "\n}";
}

Result<ProgramSettings> readProgramSettingsFile(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return ProgramSettings{};
  }
  if (error) {
    return makeError("cannot look at " + path.string() + ": " + error.message());
  }
  // A folder or a pipe under the file's name would block or fail the read.
  if (!std::filesystem::is_regular_file(status)) {
    return makeError(path.string() + " is not a regular file");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return makeError("cannot open " + path.string());
  }
  // One byte more than allowed is enough to know the file is too large.
  std::string text(kMaxSettingsFileSize + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) {
    return makeError("reading " + path.string() + " failed");
  }
  text.resize(static_cast<std::size_t>(file.gcount()));
  return parseProgramSettingsText(text);
}

Status writeProgramSettingsFile(const std::filesystem::path& path,
                                const ProgramSettings& settings) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      return makeError("cannot make " + path.parent_path().string() + ": " + error.message());
    }
  }
  return files::replaceFileAtomically(path, formatProgramSettingsText(settings));
}

ZoomMemory::ZoomMemory(std::filesystem::path file) : file_(std::move(file)) {
  if (file_.empty()) {
    return;
  }
  // A file that is refused counts as no file: the default level, and the next save replaces it.
  if (auto settings = readProgramSettingsFile(file_); settings && settings->zoom) {
    level_ = *settings->zoom;
  }
}

Status ZoomMemory::remember(double level) {
  if (!validZoom(level)) {
    return makeError("not a zoom level: " + std::to_string(level));
  }
  if (sameZoom(level, level_)) {
    return Status::success();
  }
  level_ = level;
  if (file_.empty()) {
    return Status::success();
  }
  ProgramSettings settings;
  if (!sameZoom(level, 1.0)) {
    settings.zoom = level;
  }
  return writeProgramSettingsFile(file_, settings);
}

}  // namespace corvelle::settings
