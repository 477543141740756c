#include "platform/shell/win32/webview2_window_class.h"

#include <string>

#include "platform/shell/win32/orderly_end.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {
namespace {

// The executable's first icon group at the system's size for `width` x `height`.
HICON programIcon(HINSTANCE instance, int width, int height) {
  // A numeric id is the name itself; a text name is only lent for the enumeration's time.
  struct Found {
    bool any = false;
    LPCWSTR id = nullptr;
    std::wstring text;
  } found;
  EnumResourceNamesW(
      instance, reinterpret_cast<LPCWSTR>(RT_GROUP_ICON),
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR data) -> BOOL {
        auto* first = reinterpret_cast<Found*>(data);
        first->any = true;
        if (IS_INTRESOURCE(name)) {
          first->id = name;
        } else {
          first->text = name;
        }
        return FALSE;  // the first one is the program's
      },
      reinterpret_cast<LONG_PTR>(&found));
  if (!found.any) {
    return nullptr;
  }
  return static_cast<HICON>(
      LoadImageW(instance, found.id != nullptr ? found.id : found.text.c_str(), IMAGE_ICON,
                 GetSystemMetrics(width), GetSystemMetrics(height), LR_DEFAULTCOLOR));
}

}  // namespace

Status registerShellWindowClass(HINSTANCE instance) {
  WNDCLASSEXW windows{};
  windows.cbSize = sizeof(windows);
  windows.style = CS_HREDRAW | CS_VREDRAW;
  windows.lpfnWndProc = WebView2Window::windowProcedure;
  windows.hInstance = instance;
  windows.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  // The program's own icon, whatever its resource is called; none in a test program.
  windows.hIcon = programIcon(instance, SM_CXICON, SM_CYICON);
  windows.hIconSm = programIcon(instance, SM_CXSMICON, SM_CYSMICON);
  windows.lpszClassName = kShellWindowClass;
  if (RegisterClassExW(&windows) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return makeError("a window class could not be registered (Windows error " +
                     std::to_string(GetLastError()) + ")");
  }
  return Status::success();
}

}  // namespace corvelle::shell
