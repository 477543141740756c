#include "platform/single_instance/win32/win32_single_instance.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/process/win32/wide_text.h"
#include "platform/single_instance/launch_payload.h"
#include "platform/single_instance/win32/window_owner.h"

namespace corvelle::single_instance {
namespace {

HINSTANCE moduleInstance() {
  return GetModuleHandleW(nullptr);
}

LRESULT CALLBACK listenerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      auto* receiver = reinterpret_cast<PayloadReceiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (copy == nullptr || receiver == nullptr || !*receiver) {
        return 1;
      }
      // The system has copied the bytes here already; a launch over the cap is refused unread,
      // as the Linux listener refuses it, rather than decoded and split on the main thread.
      if (copy->dwData == kLaunchTag && copy->cbData > kMaxLaunchPayload) {
        return 0;
      }
      if (auto payload = launchPayloadOf(copy->dwData, copy->lpData, copy->cbData)) {
        (*receiver)(*payload);
      }
      return 1;
    }
    case WM_DESTROY:
      // The receiver belongs to the backend, which frees it after the window is gone; a message
      // that still arrives finds nothing to call.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

class Win32InstanceBackend final : public InstanceBackend {
 public:
  explicit Win32InstanceBackend(InstanceNames names) : names_(std::move(names)) {}
  ~Win32InstanceBackend() override { release(); }

  Result<Claim> claimLock() override {
    // Cleared first so that a code left over from an earlier call is not read as the answer.
    SetLastError(ERROR_SUCCESS);
    HANDLE lock = CreateMutexW(nullptr, TRUE, names_.lock.c_str());
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      // Created, or not creatable at all: either way this copy runs as the one that listens.
      lock_ = lock;
      return Claim::acquired;
    }
    // This handle does not own the lock; keeping it open would only keep the name alive after
    // the running copy has gone.
    if (lock != nullptr) {
      CloseHandle(lock);
    }
    if (!findListener()) {
      // The running copy has no listener (not yet, or no longer), or the window of that name
      // belongs to somebody else: this copy runs on its own rather than refusing to start.
      return makeError(
          "the single-instance lock is held but no listener window of this user's exists");
    }
    return Claim::heldElsewhere;
  }

  Status listen(PayloadReceiver receiver) override {
    receiver_ = std::make_unique<PayloadReceiver>(std::move(receiver));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = listenerProcedure;
    windowClass.hInstance = moduleInstance();
    windowClass.lpszClassName = names_.windowClass.c_str();
    // A class left registered by an earlier listener of this process is the same class.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return makeError("cannot register the listener window class: " +
                       win32::systemErrorText(GetLastError()));
    }
    HWND window =
        CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                        names_.windowClass.c_str(), names_.windowTitle.c_str(), 0, 0, 0, 0, 0,
                        nullptr, nullptr, moduleInstance(), receiver_.get());
    if (window == nullptr) {
      return makeError("cannot create the listener window: " +
                       win32::systemErrorText(GetLastError()));
    }
    // Layered, transparent and zero-sized: visible to FindWindowW, seen by no one.
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    window_ = window;
    return Status::success();
  }

  Delivery forward(std::string_view payload, std::chrono::milliseconds) override {
    auto listener = findListener();
    if (!listener) {
      return Delivery::noListener;
    }
    AllowSetForegroundWindow(listener->process);
    HWND window = listener->window;
    std::vector<char> bytes(payload.begin(), payload.end());
    COPYDATASTRUCT copy{};
    copy.dwData = kLaunchTag;
    copy.cbData = static_cast<DWORD>(bytes.size());
    copy.lpData = bytes.data();
    // Waits for the running copy's window procedure, however long its handler takes. Whatever
    // comes back (1, a refusal, nothing because the window closed meanwhile), this start has
    // done its part: sending again could only deliver the launch twice.
    (void)SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    return Delivery::answered;
  }

  std::optional<std::string> currentDirectory() override {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) {
      return std::nullopt;
    }
    std::wstring directory(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, directory.data());
    if (length == 0 || length >= needed) {
      return std::nullopt;
    }
    directory.resize(length);
    auto text = win32::toUtf8Checked(directory);
    if (!text) {
      return std::nullopt;
    }
    return std::move(*text);
  }

  struct Listener {
    HWND window = nullptr;
    DWORD process = 0;
  };
  // The window of the listener's class and title, when its process may take this start's
  // launch: the same user, the same session, an integrity level no lower than this process's.
  // Any program can name a window so; one that fails the check is no running copy, and no other
  // window of that name is looked for.
  std::optional<Listener> findListener() const {
    HWND window = FindWindowW(names_.windowClass.c_str(), names_.windowTitle.c_str());
    if (window == nullptr) {
      return std::nullopt;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    auto theirs = processOwner(process);
    auto ours = currentProcessOwner();
    if (!theirs || !ours || !mayReceiveLaunch(*ours, *theirs)) {
      return std::nullopt;
    }
    return Listener{window, process};
  }

  void release() override {
    if (lock_ != nullptr) {
      ReleaseMutex(lock_);
      CloseHandle(lock_);
      lock_ = nullptr;
    }
    if (window_ != nullptr) {
      DestroyWindow(window_);
      window_ = nullptr;
    }
    receiver_.reset();
  }

 private:
  InstanceNames names_;
  HANDLE lock_ = nullptr;
  HWND window_ = nullptr;
  std::unique_ptr<PayloadReceiver> receiver_;
};

}  // namespace

Result<InstanceNames> instanceNames(const std::string& identifier) {
  auto wide = win32::toWideChecked(identifier);
  if (!wide) {
    return makeError("the identifier is not valid UTF-8");
  }
  return InstanceNames{*wide + L"-sim", *wide + L"-sic", *wide + L"-siw"};
}

std::optional<std::string_view> launchPayloadOf(unsigned long long tag, const void* data,
                                                unsigned long size) {
  if (tag != kLaunchTag || size > kMaxLaunchPayload) {
    return std::nullopt;
  }
  if (data == nullptr || size == 0) {
    return std::string_view{};
  }
  std::string_view bytes(static_cast<const char*>(data), size);
  return bytes.substr(0, bytes.find('\0'));
}

std::unique_ptr<InstanceBackend> makeWin32InstanceBackend(std::string identifier) {
  auto names = instanceNames(identifier);
  if (!names) {
    return nullptr;
  }
  return std::make_unique<Win32InstanceBackend>(std::move(*names));
}

std::unique_ptr<shell::Component> makeSingleInstanceGuard(SecondLaunchHandler onSecondLaunch) {
  return std::make_unique<SingleInstanceGuard>(std::move(onSecondLaunch), makeWin32InstanceBackend);
}

}  // namespace corvelle::single_instance
