// Carries the program's resources until the program itself builds in this tree (it needs the
// window shell's WebView2 backend); the resource tests then read the program.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return 0;
}
