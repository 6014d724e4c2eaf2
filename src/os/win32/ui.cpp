// Message boxes, the message pump and the keyboard poll, over user32.
#include "os/ui.h"

#include "os/win32/win.h"

namespace os {

int MessageBox(const char* text, const char* caption, uint32_t type) {
  return MessageBoxA(nullptr, text, caption, type);
}

namespace {

// UTF-16 of a UTF-8 text, in a Text used as a buffer.
morvik::Text WideOf(const char* utf8) {
  morvik::Text wide;
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, reinterpret_cast<WCHAR*>(wide.resize(n * sizeof(WCHAR))), n);
  wide.append("\0", 2);  // a UTF-16 terminator even when the conversion failed
  return wide;
}

}  // namespace

int MessageBoxUtf8(const char* text, const char* caption, uint32_t type) {
  const morvik::Text wideText = WideOf(text), wideCaption = WideOf(caption);
  return MessageBoxW(nullptr, reinterpret_cast<const WCHAR*>(wideText.c_str()),
                     reinterpret_cast<const WCHAR*>(wideCaption.c_str()), type);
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
