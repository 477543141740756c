// How the program was packaged, recorded in the executable itself: a 27-character marker in its
// read-only data, a fixed 24-character prefix and a three-letter code. A packaging step finds the
// prefix followed by three capital letters and a NUL in the file and overwrites the code in place;
// the program reads it at run time.
//
// | code | kind       | package                                            |
// |------|------------|----------------------------------------------------|
// | DEB  | deb        | Debian package                                     |
// | RPM  | rpm        | RPM package                                        |
// | APP  | appimage   | AppImage                                           |
// | MSI  | msi        | Windows Installer                                  |
// | NSS  | nsis       | the NSIS-based Windows installer (Windows builds)  |
// | BIN  | executable | the single self-contained Linux executable (Linux builds) |
//
// Any other code, or a marker of another length, is not recognised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvelle::updater {

inline constexpr std::string_view kPackageKindPrefix = "corvelle.package-kind.v1";
inline constexpr std::size_t kPackageKindMarkerLength = 27;

// The kind a marker names, or nothing when it is not recognised.
std::optional<std::string> packageKindFromMarker(std::string_view marker);

// The marker as this executable carries it now (read from memory, never folded at build time, so
// that a rewritten code counts).
std::string packageKindMarker();

}  // namespace corvelle::updater
