// Standard base64 (RFC 4648 section 4), as the signing key and signatures are written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace corvelle {

// With "=" padding to a multiple of four characters.
std::string encodeBase64(std::span<const std::uint8_t> bytes);
std::string encodeBase64(std::string_view bytes);

// Accepts only the canonical encoding: the standard alphabet, a length that is a multiple of four,
// "=" only as the final one or two characters, pad bits of zero, no white space or line breaks.
// So every byte string has exactly one accepted text, and a key or signature cannot be altered in
// its text without the decoded bytes changing too.
Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace corvelle
