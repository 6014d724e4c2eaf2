// Message boxes and the message pump on the host: boxes print to standard error (or go to a
// test's handler), there is no queue to pump and no keyboard to poll.
#include "os/ui.h"

#include <stdio.h>

#include <string>

#include "os/host/host_hooks.h"

namespace os {
namespace {
host::MessageBoxHandler g_box;
std::function<bool(int)> g_keyDown;
std::function<void(void*, const std::string&)> g_windowText;
}  // namespace

namespace host {
void SetMessageBoxHandler(MessageBoxHandler handler) { g_box = std::move(handler); }
void SetKeyDownHandler(std::function<bool(int)> handler) { g_keyDown = std::move(handler); }
void SetWindowTextHandler(std::function<void(void*, const std::string&)> handler) { g_windowText = std::move(handler); }
}  // namespace host

int MessageBox(const char* text, const char* caption, uint32_t type) {
  if (g_box) return g_box(text, caption, type);
  fprintf(stderr, "%s: %s\n", caption, text);
  return (type & 0xF) == kMbYesNo ? kIdNo : kIdOk;
}

int MessageBoxUtf8(const char* text, const char* caption, uint32_t type) { return MessageBox(text, caption, type); }

void PumpMessages(Window) {}

void SendProgressNotification(Window, int16_t, uint16_t*) {}

bool IsKeyDown(int virtualKey) { return g_keyDown ? g_keyDown(virtualKey) : false; }

void SetWindowTextNow(Window w, const char* text) {
  if (w && g_windowText) g_windowText(w, text);
}

void HideWindow(Window) {}

}  // namespace os
