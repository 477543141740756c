// The page bridge's native end: requests from the window's pages, checked and answered.
#include "platform/shell/app_core.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/gtk_window.h"

namespace corvelle::shell {

gboolean GtkShellWindow::onBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->webView_ == nullptr || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed page-bridge request");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  nlohmann::json request = nlohmann::json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed page-bridge request");
    return TRUE;
  }
  const std::string command = request["cmd"].get<std::string>();
  const nlohmann::json arguments =
      request.contains("args") ? request["args"] : nlohmann::json::object();
  // The page that asked is the committed one: the web view's address already names a page that
  // is only being loaded.
  auto answer =
      self->core_.handleBridgeRequest(*self, self->label_, self->committedUri_, command, arguments);
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
    return TRUE;
  }
  const std::string json = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GObjectPtr<JSCValue> result(jsc_value_new_from_json(jsc_value_get_context(value), json.c_str()));
  webkit_script_message_reply_return_value(reply, result.get());
  return TRUE;
}

}  // namespace corvelle::shell
