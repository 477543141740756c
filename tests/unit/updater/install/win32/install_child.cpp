// A program that installs an update the way the Windows program does, for the installation tests:
//   win32_install_child [ARGUMENT...]
// Its arguments are the ones an update forwards. The package is the file named by
// CORVELLE_TEST_PACKAGE; the clean-up before the start creates the file named by
// CORVELLE_TEST_CLEANUP_MARK. As in the program, the main thread waits in its event loop while
// another thread installs, and nothing stops the loop: status 0 can only come from the end the
// installation gives the process. Other statuses: 2 bad set-up, 3 the installation failed (its
// error on stderr), 4 the event loop ended.
// With CORVELLE_TEST_PROGRAM_WINDOW set, the main thread also shows a window of the program's
// window class, as the program's window: it ends the process with status 7 when the installation
// hands it the end, and a failed installation reports on stderr whether the window is visible
// again.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/win32/command_line.h"
#include "platform/shell/win32/orderly_end.h"
#include "platform/updater/updater_component.h"

namespace {

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

std::atomic<bool> windowWasHidden = false;

LRESULT CALLBACK programWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SHOWWINDOW && wParam == FALSE) {
    windowWasHidden = true;
  }
  if (message == corvelle::shell::endAfterInstallerMessage() &&
      corvelle::shell::endAfterInstallerArmed().exchange(false)) {
    std::fflush(nullptr);
    ExitProcess(7);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND showProgramWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = programWindow;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = corvelle::shell::kShellWindowClass;
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Corvelle", WS_OVERLAPPEDWINDOW, 0,
                                0, 300, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window != nullptr) {
    ShowWindow(window, SW_SHOW);
  }
  return window;
}

}  // namespace

int main() {
  using namespace corvelle;
  auto arguments = win32::commandLineArguments();
  const std::wstring packagePath = variable(L"CORVELLE_TEST_PACKAGE");
  const std::wstring mark = variable(L"CORVELLE_TEST_CLEANUP_MARK");
  if (!arguments || arguments->empty() || packagePath.empty() || mark.empty()) {
    return 2;
  }
  std::ifstream in(std::filesystem::path(packagePath), std::ios::binary);
  const std::vector<std::uint8_t> package{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
  if (package.empty()) {
    return 2;
  }

  updater::InstallContext context;
  context.productName = "Corvelle";
  context.forwardedArguments.assign(arguments->begin() + 1, arguments->end());
  context.exitCleanup = [mark] {
    HANDLE file = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
    }
  };
  updater::PendingUpdate update;
  update.version = "0.2.0";

  // A message queue for this thread before the installation can run.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  HWND window = variable(L"CORVELLE_TEST_PROGRAM_WINDOW").empty() ? nullptr : showProgramWindow();
  if (window != nullptr && !IsWindowVisible(window)) {
    std::fprintf(stderr, "the window did not show\n");
    return 2;
  }
  std::thread([&] {
    const Status installed = updater::installPackage(context, update, package);
    std::fprintf(stderr, "%s\n",
                 installed ? "the installation returned" : installed.error().message.c_str());
    if (window != nullptr) {
      // Shown again from this thread's side; the main thread carries it out in its own time.
      for (int i = 0; i < 100 && !IsWindowVisible(window); ++i) {
        Sleep(50);
      }
      std::fprintf(stderr, "%s, %s\n",
                   windowWasHidden ? "hidden for the installer" : "never hidden",
                   IsWindowVisible(window) ? "window visible" : "window hidden");
    }
    std::fflush(stderr);
    std::_Exit(3);
  }).detach();
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
  }
  return 4;
}
