/*
 * Converts between the text of a page's message and the values the shell works with.
 * readBridgeRequest checks size, then syntax and depth, then members, and stops at the first
 * failure; encodeBridgeReply writes the answer or the error as text. Neither keeps state between
 * calls.
 */
#include "platform/shell/bridge_request.h"

#include <utility>

#include "platform/base/strict_json.h"

namespace corvelle::shell {

using nlohmann::json;

Error malformedBridgeRequest(std::string_view reason) {
  std::string text(kMalformedBridgeRequest);
  text += ": ";
  text += reason;
  return makeError(std::move(text));
}

Result<BridgeRequest> readBridgeRequest(std::string_view message) {
  // Checked before parsing, so an oversized text costs no parse; exactly 1048576 bytes still pass.
  if (message.size() > kMaxBridgeMessageBytes) {
    return malformedBridgeRequest("larger than " + std::to_string(kMaxBridgeMessageBytes) +
                                  " bytes");
  }
  StrictJsonOptions options;
  options.maxDepth = kMaxBridgeMessageDepth;
  auto document = parseStrictJson(message, options);
  if (!document) {
    return malformedBridgeRequest(document.error().message);
  }
  // Points into the parsed document, which lets the loop below move values out of it.
  auto* members = document->get_ptr<json::object_t*>();
  if (members == nullptr) {
    return malformedBridgeRequest(std::string("the message is not an object (found ") +
                                  document->type_name() + ")");
  }
  BridgeRequest request;
  request.arguments = json::object();
  // Tracked apart from wireName because an empty "cmd" string is accepted here as present.
  bool named = false;
  for (auto& [key, value] : *members) {
    if (key == "cmd") {
      auto* name = value.get_ptr<json::string_t*>();
      if (name == nullptr) {
        return malformedBridgeRequest(std::string("\"cmd\" is not a string (found ") +
                                      value.type_name() + ")");
      }
      // Moving through the pointer leaves the document's string unspecified, so it must not be
      // read again.
      request.wireName = std::move(*name);
      named = true;
    } else if (key == "args") {
      if (!value.is_object() && !value.is_array()) {
        return malformedBridgeRequest(
            std::string("\"args\" is neither an object nor an array (found ") + value.type_name() +
            ")");
      }
      request.arguments = std::move(value);
    } else {
      return malformedBridgeRequest("unexpected member \"" + key + "\"");
    }
  }
  if (!named) {
    return malformedBridgeRequest("no \"cmd\"");
  }
  return request;
}

// The envelope is joined as text around the dumped value, which avoids copying a large answer into
// a new object. A message such as no "cmd" becomes {"error":"no \"cmd\""}.
std::string encodeBridgeReply(const Result<json>& answer) {
  // Replacing invalid UTF-8 keeps the encoder from throwing; the reader only lets valid UTF-8 in.
  constexpr auto kReplace = json::error_handler_t::replace;
  if (!answer) {
    return "{\"error\":" + json(answer.error().message).dump(-1, ' ', false, kReplace) + "}";
  }
  return "{\"ok\":" + answer->dump(-1, ' ', false, kReplace) + "}";
}

}  // namespace corvelle::shell
