// The desktop entry through which the desktop starts this program for a link: its file name, its
// text, and the few values read back from an entry written earlier.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/link_scheme/registration.h"

namespace corvelle::link_scheme {

// A URL scheme as the URL Standard spells it (a letter, then letters, digits, "+", "-", "."),
// lower-cased; nothing for anything else. Schemes end up in file keys, so nothing else passes.
std::optional<std::string> normalizedScheme(std::string_view scheme);

// Whether `identifier` can name the desktop entry and icon files: dot-separated labels of ASCII
// letters, digits, "-" and "_", as desktop file ids are.
bool isValidIdentifier(std::string_view identifier);

// identifier + ".desktop", the id that mimeapps.list names.
std::string desktopFileId(std::string_view identifier);

// The Exec value (as it stands in the file, after "Exec=") that starts `executable` with the link
// as its one argument: the path as it is when it holds none of the characters the Exec rules
// reserve, otherwise in double quotes with " ` $ \ backslash-escaped; % doubled either way; then
// the file format's own escaping of backslashes, then %u. An error for a path that is not
// absolute, not UTF-8, or holds control characters, which a desktop entry cannot carry.
Result<std::string> desktopExecValue(std::string_view executable);

// The executable an Exec value of the form desktopExecValue writes starts (quoted or not), or
// nothing for any other value.
std::optional<std::string> desktopExecProgram(std::string_view exec);

// Whether `text` is an entry that a copy of this program wrote for itself (this release's form
// or an earlier one's, for whatever executable), rather than one the user made.
bool isEntryOfThisProgram(const RegistrationNames& names, std::string_view text);

// The whole entry: an application named `names.productName` with the icon `names.identifier`,
// handling the links of `schemes` (normalised schemes, at least one).
Result<std::string> desktopEntryText(const RegistrationNames& names, std::string_view executable,
                                     const std::vector<std::string>& schemes);

// The raw value of `key` in the [Desktop Entry] group of `text`, as a reader sees it.
std::optional<std::string> desktopEntryValue(std::string_view text, std::string_view key);

// The schemes an entry's MimeType names as x-scheme-handler types, in their order.
std::vector<std::string> desktopEntrySchemes(std::string_view text);

}  // namespace corvelle::link_scheme
