// Keeps a Wine prefix's desktop open while the Windows unit tests run. Wine ends the desktop's
// process a few seconds after the last program that used the desktop has ended, and the next
// program that makes a window starts it again, passing on its own standard handles. A test
// program's output pipe then stays open after the program has ended, and the test runner waits
// on it until the test's time is up, while the desktop ends under the programs that come next.
// The Windows test stage starts this program once, its handles on a log, so that one desktop
// lives through the whole stage. It ends with the prefix's server.
#include <windows.h>

int main() {
  // A hidden window makes this thread a user of the desktop for as long as it runs.
  HWND window = CreateWindowExW(0, L"STATIC", L"Wine desktop keeper", 0, 0, 0, 0, 0, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    return 1;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
  }
  return 0;
}
