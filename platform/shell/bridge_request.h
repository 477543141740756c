// Page-bridge messages as every backend receives them: the text a page posts, read into a request,
// and the text of the value its call is answered with. Any frame of any page can post such a
// message, so it is read within fixed bounds, and its arguments are moved, never copied, on their
// way past the permission check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace corvelle::shell {

// Longer messages are refused unread. Every operation takes a few flags, a label, a path or a
// URL; a mebibyte leaves room for operations that carry a text one day while keeping what a page
// can make the main thread parse small.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1024 * 1024;

// Deepest nesting of arrays and objects in a message, its own envelope object counted. Arguments
// of real operations nest two or three levels. Whatever walks a JSON value (copies, comparisons,
// dumps, components reading their arguments) recurses once per level; 64 levels keep that far
// from the end of any thread's stack, and the reader refuses the 65th level as soon as it opens,
// before a deeper document is built.
inline constexpr std::size_t kMaxBridgeMessageDepth = 64;

// The prefix of every refusal of a message that is not a well-formed request.
inline constexpr std::string_view kMalformedBridgeRequest = "malformed page-bridge request";

struct BridgeRequest {
  std::string wireName;      // component name, "|", operation name; checked, never trusted
  nlohmann::json arguments;  // an object or an array; {} when the message names none
};

// "malformed page-bridge request: " followed by `reason`.
Error malformedBridgeRequest(std::string_view reason);

// Reads a message of the form {"cmd": wire name, "args": object or array}, "args" optional.
// Refused with a malformedBridgeRequest error: more than kMaxBridgeMessageBytes, nesting deeper
// than kMaxBridgeMessageDepth, anything but one JSON object (trailing text included), a key twice
// in any object, a missing or non-text "cmd", "args" of another type, any other member.
Result<BridgeRequest> readBridgeRequest(std::string_view message);

// The JSON text of the value a page's call is answered with: {"ok": answer} or
// {"error": refusal text}. JSON escapes every character of the text, a NUL included, so the reply
// passes whole through interfaces that take C strings; the page's bridge script turns an error
// into a rejected promise.
std::string encodeBridgeReply(const Result<nlohmann::json>& answer);

}  // namespace corvelle::shell
