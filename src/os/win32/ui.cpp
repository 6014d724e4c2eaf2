// Message boxes, the message pump and the keyboard poll, over user32.
#include "os/ui.h"

#include "os/win32/win.h"

namespace os {

int MessageBox(const char* text, const char* caption, uint32_t type) {
  return MessageBoxA(nullptr, text, caption, type);
}

void PumpMessages(Window dialog) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (dialog && IsDialogMessageA(static_cast<HWND>(dialog), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void SendProgressNotification(Window target, int16_t command, uint16_t* word) {
  SendMessageA(static_cast<HWND>(target), WM_COMMAND, static_cast<WPARAM>(static_cast<intptr_t>(command)),
               reinterpret_cast<LPARAM>(word));
}

bool IsKeyDown(int virtualKey) { return (GetAsyncKeyState(virtualKey) & 0x8000) != 0; }

void SetWindowTextNow(Window w, const char* text) {
  if (!w) return;
  SetWindowTextA(static_cast<HWND>(w), text);
  UpdateWindow(static_cast<HWND>(w));
}

void HideWindow(Window w) {
  if (w) ShowWindow(static_cast<HWND>(w), SW_HIDE);
}

}  // namespace os
