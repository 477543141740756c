// Tasks for the main thread, posted from any thread: each goes to a message-only window of the
// main thread and runs from its message loop, in the order posted. Tasks posted before the window
// exists wait for it; once the queue is gone, what is still queued or posted is dropped, never
// leaked.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/result.h"

namespace corvelle::shell {

class MainThreadTasks {
 public:
  MainThreadTasks() = default;
  MainThreadTasks(const MainThreadTasks&) = delete;
  MainThreadTasks& operator=(const MainThreadTasks&) = delete;
  ~MainThreadTasks();

  // On the main thread: registers the window's class, creates the window and posts what waited
  // for it.
  Status open(HINSTANCE instance);
  // Any thread.
  void post(std::function<void()> task);

 private:
  using Task = std::unique_ptr<std::function<void()>>;
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static bool postToWindow(HWND window, Task& task);

  std::mutex mutex_;  // guards everything below
  HWND window_ = nullptr;
  bool closed_ = false;
  std::vector<Task> early_;  // posted before the window
};

}  // namespace corvelle::shell
