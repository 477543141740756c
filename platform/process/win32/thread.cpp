#include <windows.h>
// After windows.h: _beginthreadex takes the flag it defines.
#include <process.h>

#include <memory>

#include "platform/process/thread.h"
#include "platform/process/win32/wide_text.h"

namespace corvelle {
namespace {

unsigned __stdcall runWork(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return 0;
}

unsigned __stdcall runOwnedWork(void* data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
  return 0;
}

// _beginthreadex rather than CreateThread: the C runtime then sets up its per-thread state.
// The size is the stack's reservation (what the thread can grow to), not its first commit, which
// without the flag would be rounded up to the executable's reservation and could exceed it.
Result<HANDLE> startThread(unsigned(__stdcall* body)(void*), void* data, std::size_t stackSize) {
  if (stackSize > 0xFFFFFFFFu) {
    return makeError("the stack size is too large for the system");
  }
  const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), body, data,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    return makeError("the thread could not be created: " + win32::systemErrorText(GetLastError()));
  }
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Status runOnThreadAndJoin(std::size_t stackSize, std::function<void()> work) {
  // The system rounds a small reservation up to its allocation granularity, so a thread always
  // starts; refuse sizes no thread could run the C runtime on, as the POSIX form does.
  if (stackSize < 16 * 1024) {
    return makeError("the stack size is too small for a thread");
  }
  auto thread = startThread(runWork, &work, stackSize);
  if (!thread) {
    return thread.error();
  }
  const DWORD waited = WaitForSingleObject(*thread, INFINITE);
  const DWORD error = GetLastError();
  CloseHandle(*thread);
  if (waited != WAIT_OBJECT_0) {
    return makeError("the thread could not be joined: " + win32::systemErrorText(error));
  }
  return Status::success();
}

Status startDetachedThread(std::function<void()> work) {
  // The thread owns its work from the moment it exists.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  auto thread = startThread(runOwnedWork, owned.get(), 0);
  if (!thread) {
    return thread.error();
  }
  owned.release();
  CloseHandle(*thread);
  return Status::success();
}

}  // namespace corvelle
