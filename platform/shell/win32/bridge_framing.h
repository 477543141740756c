// How the page bridge's messages are framed between the Windows bridge script and the window:
// each request carries the id of its call, and each answer names the call it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvelle::shell {

// A bridge message as the Windows bridge script posts it: the call's id (decimal digits, at most
// 15 of them, so that it stays exact as a JavaScript number), a line feed, then the request text.
struct FramedBridgeMessage {
  std::uint64_t id = 0;
  std::wstring_view request;
};
inline constexpr std::size_t kMaxBridgeIdDigits = 15;
std::optional<FramedBridgeMessage> unframeBridgeMessage(std::wstring_view message);

// The web message that answers call `id`: {"id": id, "reply": reply}, `reply` being JSON text.
std::string bridgeReplyMessage(std::uint64_t id, std::string_view replyJson);

}  // namespace corvelle::shell
