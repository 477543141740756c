#include <windows.h>
// After windows.h: the task dialog's declarations need its types.
#include <commctrl.h>

#include <memory>
#include <string>

#include "platform/dialog/dialog.h"
#include "platform/process/thread.h"
#include "platform/process/win32/wide_text.h"
#include "platform/shell/app_core.h"

namespace corvelle {
namespace {

constexpr int kOkButton = 100;
constexpr int kCancelButton = 101;

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Everything the box's thread needs, in the system's text form, taken over whole.
struct BoxRequest {
  std::wstring title;
  std::wstring message;
  std::wstring okLabel;
  std::optional<std::wstring> cancelLabel;
  MessageKind kind = MessageKind::info;
  bool okIsDefault = true;
  // The window the user was typing in when a box that must not take the keyboard was asked for;
  // it keeps the keyboard.
  HWND typingIn = nullptr;
};

// The box comes up in front but leaves the keyboard where it was, so that nothing typed into the
// editor answers it: the system is refused the box's activation unless a mouse button is down.
// The user answers with a click, or with the keyboard once they have clicked into the box.
thread_local bool tKeepKeyboard = false;

LRESULT CALLBACK refuseKeyboardActivation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && tKeepKeyboard &&
      ((GetAsyncKeyState(VK_LBUTTON) | GetAsyncKeyState(VK_RBUTTON)) & 0x8000) == 0) {
    return 1;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

class KeyboardStaysPut {
 public:
  explicit KeyboardStaysPut(bool active)
      : hook_(active ? SetWindowsHookExW(WH_CBT, refuseKeyboardActivation, nullptr,
                                         GetCurrentThreadId())
                     : nullptr) {
    tKeepKeyboard = hook_ != nullptr;
  }
  ~KeyboardStaysPut() {
    tKeepKeyboard = false;
    if (hook_ != nullptr) {
      UnhookWindowsHookEx(hook_);
    }
  }
  KeyboardStaysPut(const KeyboardStaysPut&) = delete;
  KeyboardStaysPut& operator=(const KeyboardStaysPut&) = delete;

 private:
  HHOOK hook_;
};

HRESULT CALLBACK comeForward(HWND box, UINT notification, WPARAM wParam, LPARAM, LONG_PTR data) {
  if (!tKeepKeyboard) {
    return S_OK;
  }
  const HWND typingIn = reinterpret_cast<HWND>(data);
  if (notification == TDN_CREATED) {
    // In front of the window the user types in, without its keyboard; the taskbar flashes.
    SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    FLASHWINFO flash{sizeof(flash), box, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
  }
  // Some systems take the keyboard from the old window as the new one appears, refused or not:
  // it goes back while the box settles.
  constexpr WPARAM kSettlingMs = 1500;
  if ((notification == TDN_CREATED || (notification == TDN_TIMER && wParam < kSettlingMs)) &&
      IsWindow(typingIn) && IsWindowVisible(typingIn)) {
    const HWND foreground = GetForegroundWindow();
    if (foreground == nullptr || foreground == box) {
      SetForegroundWindow(typingIn);
    }
  }
  return S_OK;
}

PCWSTR taskDialogIcon(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return TD_WARNING_ICON;
    case MessageKind::error:
      return TD_ERROR_ICON;
    case MessageKind::info:
      break;
  }
  return TD_INFORMATION_ICON;
}

UINT messageBoxIcon(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return MB_ICONWARNING;
    case MessageKind::error:
      return MB_ICONERROR;
    case MessageKind::info:
      break;
  }
  return MB_ICONINFORMATION;
}

// The task dialog lives in version 6 of the common controls, which the program's manifest asks
// for. It is looked up rather than imported so that a process without that manifest still
// starts, and gets a plain box with the system's own button labels instead.
TaskDialogIndirectFunction findTaskDialog() {
  HMODULE controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (controls == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

// Shows the box and waits for it, on the calling thread. True for the OK button; the cancel
// button, closing the box and a box that could not be shown all mean no.
bool askUser(const BoxRequest& request) {
  const KeyboardStaysPut keyboard(request.typingIn != nullptr);
  if (auto taskDialog = findTaskDialog()) {
    TASKDIALOG_BUTTON buttons[2] = {{kOkButton, request.okLabel.c_str()}, {kCancelButton, nullptr}};
    UINT count = 1;
    if (request.cancelLabel) {
      buttons[1].pszButtonText = request.cancelLabel->c_str();
      count = 2;
    }
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = nullptr;
    // Escape and the close box answer like the cancel button.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_CALLBACK_TIMER;
    config.pszWindowTitle = request.title.c_str();
    config.pszMainIcon = taskDialogIcon(request.kind);
    config.pszContent = request.message.c_str();
    config.cButtons = count;
    config.pButtons = buttons;
    // A box whose OK button must not be chosen by Enter ("Restart now") makes the button that
    // changes nothing ("Later") the default.
    config.nDefaultButton = request.okIsDefault || !request.cancelLabel ? kOkButton : kCancelButton;
    config.pfCallback = comeForward;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(request.typingIn);
    int chosen = 0;
    if (SUCCEEDED(taskDialog(&config, &chosen, nullptr, nullptr))) {
      return chosen == kOkButton;
    }
  }
  const UINT buttons = !request.cancelLabel  ? MB_OK
                       : request.okIsDefault ? MB_OKCANCEL
                                             : MB_OKCANCEL | MB_DEFBUTTON2;
  const int chosen = MessageBoxW(nullptr, request.message.c_str(), request.title.c_str(),
                                 buttons | messageBoxIcon(request.kind));
  return chosen == IDOK;
}

Result<BoxRequest> toSystemText(const MessageDialogAttributes& attributes) {
  BoxRequest request;
  request.kind = attributes.kind;
  request.okIsDefault = attributes.okIsDefault;
  for (auto [text, into] : {std::pair{&attributes.title, &request.title},
                            std::pair{&attributes.message, &request.message},
                            std::pair{&attributes.okLabel, &request.okLabel}}) {
    auto wide = win32::toWideChecked(*text);
    if (!wide) {
      return wide.error();
    }
    *into = std::move(*wide);
  }
  if (attributes.cancelLabel) {
    auto wide = win32::toWideChecked(*attributes.cancelLabel);
    if (!wide) {
      return wide.error();
    }
    request.cancelLabel = std::move(*wide);
  }
  return request;
}

class TaskDialogMessageDialog final : public MessageDialog {
 public:
  Status start(const shell::AppHandle& app) override {
    core_ = app.core().weak_from_this();
    return Status::success();
  }

  Status show(const MessageDialogAttributes& attributes, std::shared_ptr<shell::Window>,
              DialogAnswer answer) override {
    if (core_.expired()) {
      return makeError("the message dialog has not been started");
    }
    auto request = toSystemText(attributes);
    if (!request) {
      return request.error();
    }
    // Asked here, on the main thread, whose window the user may be typing in.
    if (HWND foreground = GetForegroundWindow(); !attributes.takesFocus && foreground != nullptr) {
      DWORD process = 0;
      GetWindowThreadProcessId(foreground, &process);
      if (process == GetCurrentProcessId()) {
        request->typingIn = foreground;
      }
    }
    // The box runs its own modal loop on a thread of its own, so the caller goes on at once and
    // the main window keeps working meanwhile. The answer goes back to the main thread, where
    // every other callback of the program runs. The box has no owner window: a window of
    // another thread as owner would tie the two threads' input together.
    return startDetachedThread(
        [request = std::move(*request), answer = std::move(answer), core = core_] {
          const bool accepted = askUser(request);
          if (auto running = core.lock(); running && answer) {
            running->backend().post([answer, accepted] { answer(accepted); });
          }
        });
  }

 private:
  std::weak_ptr<shell::AppCore> core_;
};

}  // namespace

std::unique_ptr<MessageDialog> makeSystemMessageDialog() {
  return std::make_unique<TaskDialogMessageDialog>();
}

}  // namespace corvelle
