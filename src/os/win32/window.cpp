// Plain windows over user32.
#include "os/window.h"

#include "os/win32/win.h"

namespace os {

// Thin forwards to user32 that keep HWND out of the callers' sight: handles pass in and out as
// Window and are cast back only at each call.
Window DesktopWindow() { return GetDesktopWindow(); }

bool WindowRect(Window w, Rect* rect) {
  RECT r;
  // Filling a local first leaves the caller's rect unchanged on failure.
  if (!GetWindowRect(static_cast<HWND>(w), &r)) return false;
  *rect = Rect{r.left, r.top, r.right, r.bottom};
  return true;
}

Window MakeWindow(uint32_t exStyle, const char* className, const char* text, uint32_t style, int x, int y, int width,
                  int height, Window parent) {
  // A null module name yields the handle of the process's executable. A style with kWsChild needs
  // a non-null parent, or creation fails.
  return CreateWindowExA(exStyle, className, text, style, x, y, width, height, static_cast<HWND>(parent), nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

void ShowWindow(Window w, int showCommand) {
  if (w) ::ShowWindow(static_cast<HWND>(w), showCommand);
}

// WM_PAINT goes straight to the window procedure, past the message queue, and only if some part of
// the window is marked invalid.
void UpdateWindow(Window w) {
  if (w) ::UpdateWindow(static_cast<HWND>(w));
}

}  // namespace os
