// Reading application/x-www-form-urlencoded text (URL queries), and the lenient UTF-8 decoding
// that it and the URL parser share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvelle {

// Decodes bytes as UTF-8 and re-encodes them as well-formed UTF-8: every maximal subpart of an
// ill-formed sequence becomes one U+FFFD, the way browsers decode text without a byte order mark
// ("\xF0\x9F\x98" gives one U+FFFD, "\xC0\xAF" gives two). A leading byte order mark is kept.
// The same as utf8::replaceInvalid (platform/base/utf8.h), under the name form readers know.
std::string utf8Replace(std::string_view bytes);

// Turns each "%" followed by two hex digits into that byte; any other "%" stays as it is. The
// result is raw bytes, not necessarily UTF-8.
std::string percentDecodeBytes(std::string_view input);

using FormPair = std::pair<std::string, std::string>;

// All name/value pairs of the text, in order: pieces split at "&" (empty ones skipped), each split
// at its first "=" (none: the whole piece is the name and the value is empty), "+" read as a
// space, then percent-decoded and UTF-8 decoded with replacement. Never fails.
std::vector<FormPair> parseFormUrlencoded(std::string_view input);

// The decoded value of the first pair whose decoded name is exactly `name`, or nothing. Pairs after
// that one are not decoded or looked at, so a later pair with the same name can never take its
// place.
std::optional<std::string> findFirstFormValue(std::string_view input, std::string_view name);

}  // namespace corvelle
