// Edits of the user's mimeapps.list that make a desktop entry the default handler of a link
// scheme. Each edit touches only the scheme's line in [Default Applications]; every other line,
// comment, blank line, group and line end stays byte for byte, because the file is the user's and
// other programs write to it too.
//
// The default alone is what GIO's default-handler lookup reads, so [Added Associations] is left
// alone: a default applies even when the entry is not listed there, and even when it is listed
// under [Removed Associations].
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::link_scheme {

// "x-scheme-handler/" + scheme; `scheme` must be lower case, as URL schemes are compared.
std::string schemeHandlerKey(std::string_view scheme);

// `text` with `desktopId` the only default for `scheme`: an existing line for the scheme is
// replaced in place (repeats of it, which would override it, are dropped), otherwise the line is
// added at the end of [Default Applications], which is added at the end when missing. New lines
// use the file's own line end. A text that a key-file reader rejects is refused: GIO would ignore
// the whole file, so the edit could not take effect, and the file is not ours to repair.
Result<std::string> withDefaultHandler(std::string_view text, std::string_view scheme,
                                       std::string_view desktopId);

// `text` without `desktopId` among the defaults for `scheme`; other handlers named on the same
// line stay, and a line left with none is removed. Works on any text: it only takes our name out.
std::string withoutDefaultHandler(std::string_view text, std::string_view scheme,
                                  std::string_view desktopId);

// Whether GIO would read `desktopId` as the first default for `scheme` from `text`.
bool isDefaultHandler(std::string_view text, std::string_view scheme, std::string_view desktopId);

}  // namespace corvelle::link_scheme
