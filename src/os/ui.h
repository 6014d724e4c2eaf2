// Windows, message boxes, the message pump and the keyboard poll.
#pragma once

#include <stdint.h>

#include "base/text.h"

namespace os {

using Window = void*;

// Message-box types and answers (the platform's values).
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr uint32_t kMbTaskModal = 0x2000;
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// A message box without an owner window; returns the button pressed.
// Never inlined: one call of the import for all callers (see LastError in os/file.h).
__attribute__((noinline)) int MessageBox(const char* text, const char* caption, uint32_t type);
// The same with a UTF-8 text, for names the ANSI code page cannot show (bytes that are not UTF-8
// show as replacement characters).
int MessageBoxUtf8(const char* text, const char* caption, uint32_t type);

// Dispatches every queued message without blocking; `dialog` (may be null) gets the
// dialog-message handling first.
void PumpMessages(Window dialog);
// Sends WM_COMMAND(command, &word) synchronously; the receiver may overwrite the word.
void SendProgressNotification(Window target, int16_t command, uint16_t* word);
// True while the key with this virtual-key code is held down.
bool IsKeyDown(int virtualKey);

// Sets a window's text and repaints it at once.
void SetWindowTextNow(Window w, const char* text);
void HideWindow(Window w);

}  // namespace os
