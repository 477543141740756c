// The files of a registration on a Linux desktop, read and written so that nothing planted there
// is followed or blocks: the program's own files (its entry, its icon) and the user's
// mimeapps.list. Shared by the per-user and the installed-entry registrars.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::link_scheme {

// Whose file a registration path names: the program's own (its entry, its icon), where a link or
// anything but a regular file can only have been planted and is replaced, never followed; or the
// user's (mimeapps.list), which may be a link the user made to a file of their own.
enum class Owner { program, user };

// The file's content, nothing when it does not exist (or, for the program's own files, when
// something other than a regular file stands there), an error when it cannot be read. Nothing
// opened here may block: a FIFO or a device in the file's place is refused, not read.
Result<std::optional<std::string>> readRegistrationFile(const std::filesystem::path& path,
                                                        Owner owner);

// Writes `content` unless the file holds it already (`current`), creating missing folders with
// mode 0700; the program's own files are replaced without following a link at their path.
Status writeRegistrationFile(const std::filesystem::path& path, std::string_view content,
                             const std::optional<std::string>& current, Owner owner);

// Removes the file; one that is not there counts as removed.
Status removeRegistrationFile(const std::filesystem::path& path);

}  // namespace corvelle::link_scheme
