// Another program on the desktop, as the tests need one: a look-alike listener window, a sender of
// raw WM_COPYDATA messages, or a reader of another program's message box.
//
//   win32_desktop_peer listen IDENTIFIER ANSWER [--lock] [--protect]
//     Creates a window with the listener's class and title (and, with --lock, holds the lock
//     first), prints "ready", then answers every WM_COPYDATA message with ANSWER and prints
//     "launch BYTES" for each one tagged as a launch. With --protect the process denies every
//     other process the right to examine it, as another user's process does. Ends when its input
//     closes or the window is closed; the exit code is the number of launches it received.
//   win32_desktop_peer send IDENTIFIER SIZE TEXT
//     Sends a launch of exactly SIZE bytes (TEXT, a NUL, then filler) to the first window of the
//     listener's class and title; the exit code is the answer, or 10 when there is no window.
//   win32_desktop_peer box TITLE [LABEL]
//     Waits up to 60 s for a visible top-level window titled TITLE, prints the text of each of its
//     child windows on a line of its own (UTF-8), and with LABEL presses the button of that label.
//     Exit code 0, or 10 when no such window or button appeared.
#include <windows.h>
// After windows.h: the security descriptor functions need its types.
#include <aclapi.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/win32/command_line.h"
#include "platform/process/win32/wide_text.h"
#include "platform/single_instance/launch_payload.h"

namespace {

using corvelle::single_instance::kLaunchTag;

LRESULT gAnswer = 1;
int gLaunches = 0;

LRESULT CALLBACK peerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (copy != nullptr && copy->dwData == kLaunchTag) {
      ++gLaunches;
      std::printf("launch %lu\n", static_cast<unsigned long>(copy->cbData));
      std::fflush(stdout);
    }
    return gAnswer;
  }
  if (message == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// An empty, protected DACL: no other process may open this one, not even to read its token.
bool protectThisProcess() {
  ACL empty;
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) {
    return false;
  }
  return SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, &empty, nullptr) == ERROR_SUCCESS;
}

int listen(const std::wstring& identifier, LRESULT answer, bool lock, bool protect) {
  gAnswer = answer;
  if (lock) {
    // Held until the process ends.
    if (CreateMutexW(nullptr, TRUE, (identifier + L"-sim").c_str()) == nullptr) {
      return 101;
    }
  }
  if (protect && !protectThisProcess()) {
    return 102;
  }
  const std::wstring className = identifier + L"-sic";
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = peerProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className.c_str();
  if (RegisterClassExW(&windowClass) == 0) {
    return 103;
  }
  HWND window = CreateWindowExW(0, className.c_str(), (identifier + L"-siw").c_str(), 0, 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    return 104;
  }
  // The input closing ends the run, for a driver on the host that cannot post to the window.
  const DWORD mainThread = GetCurrentThreadId();
  std::thread([mainThread] {
    char buffer[64];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &read, nullptr) &&
           read > 0) {
    }
    PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
  }).detach();
  std::printf("ready\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
  }
  std::fflush(stdout);
  return gLaunches;
}

int send(const std::wstring& identifier, std::size_t size, const std::string& text) {
  HWND window = FindWindowW((identifier + L"-sic").c_str(), (identifier + L"-siw").c_str());
  if (window == nullptr) {
    return 10;
  }
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  bytes.resize(size, 'x');
  COPYDATASTRUCT copy{};
  copy.dwData = kLaunchTag;
  copy.cbData = static_cast<DWORD>(bytes.size());
  copy.lpData = bytes.data();
  const LRESULT answer = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  std::printf("answer %lld\n", static_cast<long long>(answer));
  std::fflush(stdout);
  return static_cast<int>(answer);
}

std::wstring windowText(HWND window) {
  wchar_t buffer[1024] = {};
  InternalGetWindowText(window, buffer, 1024);
  return buffer;
}

struct Search {
  std::wstring text;
  HWND found = nullptr;
};

int readBox(const std::wstring& title, const std::wstring& label) {
  Search box{title};
  for (int i = 0; i < 1200 && box.found == nullptr; ++i) {
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* search = reinterpret_cast<Search*>(data);
          if (IsWindowVisible(window) && windowText(window) == search->text) {
            search->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&box));
    if (box.found == nullptr) {
      Sleep(50);
    }
  }
  if (box.found == nullptr) {
    return 10;
  }
  std::vector<HWND> children;
  EnumChildWindows(
      box.found,
      [](HWND window, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  HWND button = nullptr;
  for (HWND child : children) {
    const std::wstring text = windowText(child);
    if (!text.empty()) {
      std::printf("%s\n", corvelle::win32::toUtf8Checked(text).valueOr(std::string("?")).c_str());
    }
    if (!label.empty() && text == label) {
      button = child;
    }
  }
  std::fflush(stdout);
  if (label.empty()) {
    return 0;
  }
  if (button == nullptr) {
    return 10;
  }
  // Posted: the box's own thread handles the press, and this program need not wait for it.
  PostMessageW(button, BM_CLICK, 0, 0);
  return 0;
}

}  // namespace

int main() {
  auto arguments = corvelle::win32::commandLineArguments();
  if (!arguments || arguments->size() < 3) {
    return 2;
  }
  const auto& a = *arguments;
  auto identifier = corvelle::win32::toWideChecked(a[2]);
  if (!identifier) {
    return 2;
  }
  if (a[1] == "box" && a.size() <= 4) {
    auto label = corvelle::win32::toWideChecked(a.size() == 4 ? a[3] : std::string());
    return label ? readBox(*identifier, *label) : 2;
  }
  if (a.size() < 4) {
    return 2;
  }
  if (a[1] == "listen") {
    bool lock = false;
    bool protect = false;
    for (std::size_t i = 4; i < a.size(); ++i) {
      lock = lock || a[i] == "--lock";
      protect = protect || a[i] == "--protect";
    }
    return listen(*identifier, std::stoll(a[3]), lock, protect);
  }
  if (a[1] == "send" && a.size() == 5) {
    return send(*identifier, std::stoul(a[3]), a[4]);
  }
  return 2;
}
