// Replacing a small file so that a crash, a kill or a full disk part-way through never leaves it
// empty or cut short: a reader finds either the old content or the new content, whole.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::files {

// Writes `contents` to a fresh temporary file beside `path` (same folder, so the final rename
// stays on one file system), flushes it to the disk, renames it over `path` and flushes the
// folder. On any failure the temporary file is removed and `path` is left as it was. The folder
// must exist. When `path` is a symbolic link, the file it points to is replaced and the link stays.
//
// The OS calls live in one file per system (posix/atomic_file.cpp, win32/atomic_file.cpp).
Status replaceFileAtomically(const std::filesystem::path& path, std::string_view contents);

// As replaceFileAtomically, but a symbolic link at `path` is itself replaced by the new file and
// what it points to is never touched: for files the program owns, where a link can only have
// been planted. POSIX only.
Status replaceFileAtomicallyNoFollow(const std::filesystem::path& path, std::string_view contents);

// Removes what a replacement of `path` left beside it when its process was killed part-way: the
// temporary names replaceFileAtomically makes for `path`, where they are regular files of this
// user (never followed through a link) and the process that made them no longer runs. Returns
// how many went; anything it cannot inspect or remove is left alone. POSIX only.
std::size_t removeStaleTemporaries(const std::filesystem::path& path);

}  // namespace corvelle::files
