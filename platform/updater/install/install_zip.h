// Unpacking a release archive into its update folder, and finding the installer in it. The
// archive is signed, but a signing key can leak: every entry is still treated as hostile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/updater/install/install_kind.h"

namespace corvelle::updater {

inline constexpr const char* kInstallerNotInArchive =
    "binary for the current target not found in the archive";

// Bounds on what one archive may unpack to. An installer with its side files is a few hundred
// megabytes and a few dozen entries; the caps leave ample room above that and stop an archive
// that expands a small download into a full disk (a "zip bomb") or into millions of files.
struct UnpackLimits {
  std::uint64_t maxTotalBytes = std::uint64_t{1} << 30;  // 1 GiB, summed over every entry
  std::uint64_t maxEntries = 10'000;
};

// An archive entry name taken apart into the folder-relative components it may be written as.
struct EntryPath {
  std::vector<std::string> components;
  bool isFolder = false;  // the name ends with "/"
};

// Accepts only plain relative names with "/" separators: no leading "/", no "\" anywhere (which
// Windows reads as a separator), no ":" (drive letters, alternate data streams), no empty, "." or
// ".." component, no control characters. Names that Windows would store differently or not as a
// file (characters it forbids, a trailing dot or space, device names such as CON or COM1) are
// refused on every system, so a release unpacks the same everywhere.
Result<EntryPath> parseEntryName(std::string_view name);

// Unpacks every entry of `archive` into the existing folder `folder`. Links and special files are
// refused, not skipped, so a malformed release fails as a whole. On an error, whatever was already
// written stays in `folder` for its owner to remove.
Status unpackZip(std::span<const std::uint8_t> archive, const std::filesystem::path& folder,
                 const UnpackLimits& limits = {});

struct InstallerFile {
  std::filesystem::path path;
  InstallerKind kind;
};

// The first regular file directly in `folder` whose extension is exactly "exe" or "msi"
// (case-sensitive; subfolders are not searched). A plain directory listing has no fixed order on
// Linux, so the entries are ordered the way an NTFS folder lists them: by name with ASCII letters
// compared case-insensitively, ties by the bytes of the name. The same archive then picks the same
// installer on every system.
Result<InstallerFile> pickInstaller(const std::filesystem::path& folder);

}  // namespace corvelle::updater
