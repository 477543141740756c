#include "platform/shell/win32/bridge_framing.h"

namespace corvelle::shell {

std::optional<FramedBridgeMessage> unframeBridgeMessage(std::wstring_view message) {
  const std::size_t newline = message.find(L'\n');
  if (newline == 0 || newline == std::wstring_view::npos || newline > kMaxBridgeIdDigits) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  for (wchar_t digit : message.substr(0, newline)) {
    if (digit < L'0' || digit > L'9') {
      return std::nullopt;
    }
    id = id * 10 + static_cast<std::uint64_t>(digit - L'0');
  }
  return FramedBridgeMessage{id, message.substr(newline + 1)};
}

std::string bridgeReplyMessage(std::uint64_t id, std::string_view replyJson) {
  return "{\"id\":" + std::to_string(id) + ",\"reply\":" + std::string(replyJson) + "}";
}

}  // namespace corvelle::shell
