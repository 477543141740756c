// What the Windows update exit and the WebView2 windows share: the program's top-level windows
// are found by their class, and the update's end of the process is handed to the main thread by
// a window message, so that the page unloads before the process ends. Header only: the updater
// uses it without the web engine.
#pragma once

#include <windows.h>

#include <atomic>
#include <vector>

namespace corvelle::shell {

inline constexpr const wchar_t* kShellWindowClass = L"CorvelleShellWindow";

// Posted to a program window once the installer has started. Only this process arms it: a
// message from another program finds it unarmed and ends nothing.
inline UINT endAfterInstallerMessage() {
  static const UINT message = RegisterWindowMessageW(L"Corvelle.EndAfterInstallerStart");
  return message;
}

inline std::atomic<bool>& endAfterInstallerArmed() {
  static std::atomic<bool> armed = false;
  return armed;
}

// This process's top-level program windows (only the visible ones when `visibleOnly`).
inline std::vector<HWND> programWindowsOfThisProcess(bool visibleOnly) {
  struct Search {
    bool visibleOnly;
    std::vector<HWND> found;
  } search{visibleOnly, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* into = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[64] = {};
        if (process == GetCurrentProcessId() && GetClassNameW(window, name, 64) > 0 &&
            lstrcmpW(name, kShellWindowClass) == 0 &&
            (!into->visibleOnly || IsWindowVisible(window))) {
          into->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace corvelle::shell
