#include "platform/shell/win32/main_thread_tasks.h"

#include <string>
#include <utility>

namespace corvelle::shell {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr const wchar_t* kTaskWindowClass = L"CorvelleShellTasks";

}  // namespace

MainThreadTasks::~MainThreadTasks() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    window = std::exchange(window_, nullptr);
    closed_ = true;
    early_.clear();
  }
  if (window != nullptr) {
    // Tasks still queued are dropped, not leaked.
    MSG message;
    while (PeekMessageW(&message, window, kRunTask, kRunTask, PM_REMOVE)) {
      Task task(reinterpret_cast<std::function<void()>*>(message.lParam));
    }
    DestroyWindow(window);
  }
}

Status MainThreadTasks::open(HINSTANCE instance) {
  WNDCLASSEXW tasks{};
  tasks.cbSize = sizeof(tasks);
  tasks.lpfnWndProc = procedure;
  tasks.hInstance = instance;
  tasks.lpszClassName = kTaskWindowClass;
  if (RegisterClassExW(&tasks) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return makeError("a window class could not be registered (Windows error " +
                     std::to_string(GetLastError()) + ")");
  }
  HWND window = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance, nullptr);
  if (window == nullptr) {
    return makeError("the main thread's task window could not be created (Windows error " +
                     std::to_string(GetLastError()) + ")");
  }
  std::lock_guard lock(mutex_);
  window_ = window;
  for (auto& task : early_) {
    (void)postToWindow(window_, task);
  }
  early_.clear();
  return Status::success();
}

bool MainThreadTasks::postToWindow(HWND window, Task& task) {
  if (!PostMessageW(window, kRunTask, 0, reinterpret_cast<LPARAM>(task.get()))) {
    return false;  // the task stays with the caller, which drops it
  }
  (void)task.release();
  return true;
}

void MainThreadTasks::post(std::function<void()> task) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(task));
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  if (window_ == nullptr) {
    early_.push_back(std::move(boxed));
    return;
  }
  (void)postToWindow(window_, boxed);
}

LRESULT CALLBACK MainThreadTasks::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunTask) {
    Task task(reinterpret_cast<std::function<void()>*>(lParam));
    if (task && *task) {
      (*task)();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace corvelle::shell
