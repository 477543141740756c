// The page bridge's native end: messages from the top document of the window's page, carried by
// the bridge's own script world (bridge_world.js), read, checked and answered. Every answer
// is a value, the reply envelope of encodeBridgeReply: an engine error message would be cut at
// the first NUL of a refusal text that names the operation.
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/app_core.h"
#include "platform/shell/bridge_request.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/gtk_window.h"

namespace corvelle::shell {
namespace {

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

}  // namespace

gboolean GtkShellWindow::onBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  std::string answer;
  if (self->webView_ == nullptr) {
    answer = encodeBridgeReply(malformedBridgeRequest("the window is closing"));
  } else if (!jsc_value_is_string(value)) {
    answer = encodeBridgeReply(malformedBridgeRequest("the message is not text"));
  } else {
    // The text with its length: a NUL inside it must not end the message early.
    std::unique_ptr<GBytes, GBytesUnref> text(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const void* bytes = text ? g_bytes_get_data(text.get(), &size) : nullptr;
    const std::string_view message = bytes == nullptr
                                         ? std::string_view()
                                         : std::string_view(static_cast<const char*>(bytes), size);
    // The page that asked is the committed one: the web view's address already names a page that
    // is only being loaded.
    answer = self->core_.answerBridgeMessage(*self, self->label_, self->committedUri_, message);
  }
  GObjectPtr<JSCValue> result(
      jsc_value_new_from_json(jsc_value_get_context(value), answer.c_str()));
  if (!result) {
    // Not expected: the encoder writes JSON. A bare error still settles the page's call.
    webkit_script_message_reply_return_error_message(reply, "the page-bridge reply was not JSON");
    return TRUE;
  }
  webkit_script_message_reply_return_value(reply, result.get());
  return TRUE;
}

}  // namespace corvelle::shell
