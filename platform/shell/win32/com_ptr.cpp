/*
 * Copies strings into COM task memory and keeps a per-thread callback depth.
 */
#include "platform/shell/win32/com_ptr.h"

#include <cstring>

namespace corvelle::shell {

LPWSTR coTaskCopy(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) {
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    // A view need not end in a null.
    copy[text.size()] = L'\0';
  }
  return copy;
}

int& engineCallbackDepth() {
  // Each thread counts from its own zero.
  thread_local int depth = 0;
  return depth;
}

}  // namespace corvelle::shell
