#include "platform/shell/win32/webview2_engine_wait.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/shell/win32/com_ptr.h"

namespace corvelle::shell {
namespace {

// How long the engine may take to start or to make a web view before the window is given up.
constexpr ULONGLONG kEngineStartTimeoutMs = 60'000;

}  // namespace

Status pumpUntil(const std::function<bool()>& done, const char* what) {
  // Messages dispatched here could run anything, the engine's own callbacks included, which must
  // never be re-entered from inside one of them.
  if (engineCallbackDepth() > 0) {
    return makeError(std::string(what) + " cannot be waited for inside a call from the engine");
  }
  const ULONGLONG deadline = GetTickCount64() + kEngineStartTimeoutMs;
  while (!done()) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // The outer loop must still see it.
        PostQuitMessage(static_cast<int>(message.wParam));
        return makeError(std::string(what) + " was abandoned: the program is ending");
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (done()) {
        return Status::success();
      }
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      return makeError(std::string(what) + " did not start in time");
    }
    MsgWaitForMultipleObjectsEx(0, nullptr,
                                static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 500)),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return Status::success();
}

}  // namespace corvelle::shell
