// The message dialog: a native message box with the program's own button labels. It never
// blocks: the answer arrives later, on the main thread, through a callback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/app.h"

namespace corvelle {

enum class MessageKind { info, warning, error };

struct MessageDialogAttributes {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  std::string okLabel = "OK";
  std::optional<std::string> cancelLabel;  // present: a second button that answers "no"
  // Off: the box comes up without taking the keyboard from the window the user is typing in.
  bool takesFocus = true;
  // Off: Enter never means the OK button; only choosing it does.
  bool okIsDefault = true;
};

// true when the user chose the OK button, false for the cancel button or closing the box.
using DialogAnswer = std::function<void(bool accepted)>;

class MessageDialog : public shell::Component {
 public:
  std::string_view name() const override { return "dialog"; }
  // Main thread; the box is attached to `parent` when given.
  virtual Status show(const MessageDialogAttributes& attributes,
                      std::shared_ptr<shell::Window> parent, DialogAnswer answer) = 0;
};

std::unique_ptr<MessageDialog> makeGtkMessageDialog();
// A task dialog with the given button labels, shown on a thread of its own (Windows).
std::unique_ptr<MessageDialog> makeSystemMessageDialog();

}  // namespace corvelle
