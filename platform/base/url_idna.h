// Domain names to their ASCII (IDNA) form, with ICU's UTS #46 processing set up the way browsers
// use it for URL hosts. Kept apart from the parser so that only this file sees ICU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvelle::url_detail {

// Maps and checks a percent-decoded host (UTF-8) label by label and returns its ASCII form, or
// nothing when the name is not a valid internationalised domain name. The result may still hold
// characters that a URL host forbids; the caller checks those.
std::optional<std::string> idnaToAscii(std::string_view domain);

}  // namespace corvelle::url_detail
