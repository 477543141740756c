#include <gtk/gtk.h>

#include "platform/dialog/dialog.h"

namespace corvelle {
namespace {

GtkMessageType messageType(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

class GtkMessageDialog final : public MessageDialog {
 public:
  Status show(const MessageDialogAttributes& attributes, std::shared_ptr<shell::Window>,
              DialogAnswer answer) override {
    // The box is a toplevel of its own; the web view's window stays usable meanwhile.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               messageType(attributes.kind), GTK_BUTTONS_NONE, "%s",
                                               attributes.message.c_str());
    if (dialog == nullptr) {
      return makeError("the message box could not be created");
    }
    gtk_window_set_title(GTK_WINDOW(dialog), attributes.title.c_str());
    if (attributes.cancelLabel) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), attributes.cancelLabel->c_str(),
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), attributes.okLabel.c_str(), GTK_RESPONSE_OK);
    if (attributes.okIsDefault) {
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    if (!attributes.takesFocus) {
      gtk_window_set_focus_on_map(GTK_WINDOW(dialog), FALSE);
    }

    auto boxed = std::make_unique<DialogAnswer>(std::move(answer));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
          // Destroying the box releases `data`, so take the callback out first.
          DialogAnswer callback = std::move(*static_cast<DialogAnswer*>(data));
          const bool accepted = response == GTK_RESPONSE_OK;
          gtk_widget_destroy(GTK_WIDGET(self));
          if (callback) {
            callback(accepted);
          }
        }),
        boxed.release(), [](gpointer data, GClosure*) { delete static_cast<DialogAnswer*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
    return Status::success();
  }
};

}  // namespace

std::unique_ptr<MessageDialog> makeGtkMessageDialog() {
  return std::make_unique<GtkMessageDialog>();
}

}  // namespace corvelle
