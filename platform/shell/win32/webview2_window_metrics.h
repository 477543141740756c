// Sizes, places and styles of the WebView2 backend's windows, in the physical pixels that Win32
// speaks for a per-monitor DPI aware process. Private to the backend.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/base/result.h"

namespace corvelle::shell {

inline constexpr UINT kDefaultDpi = 96;
inline constexpr LONG_PTR kFramedStyle =
    WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

inline Error windowGone() {
  return makeError("the window has been closed");
}

inline Error windowsError(const char* what) {
  return makeError(std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")");
}

inline LONG toPhysical(double logical, UINT dpi) {
  return static_cast<LONG>(std::lround(logical * dpi / kDefaultDpi));
}

inline uint32_t extent(LONG from, LONG to) {
  return static_cast<uint32_t>(std::max<LONG>(0, to - from));
}

// The outer rectangle of a window whose client area is `width` x `height`, for its style and DPI.
inline RECT outerRectFor(HWND hwnd, LONG width, LONG height, UINT dpi) {
  RECT rect{0, 0, width, height};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&rect, style, FALSE, exStyle, dpi);
  return rect;
}

}  // namespace corvelle::shell
