// Windows on the host: recorded, never drawn.
#include "os/window.h"

#include <stdio.h>

#include "os/host/trace_hooks.h"
#include "os/host/window_hooks.h"

namespace os {
namespace {
// Handles are distinct made-up addresses; nothing ever dereferences them.
Window const kDesktop = reinterpret_cast<Window>(0xD0000);
// Left, top, right and bottom edges, the form WindowRect hands out.
Rect g_desktop = {0, 0, 1024, 768};
bool g_creationFails = false;
std::vector<host::HostWindow> g_windows;
// Starts above kDesktop and only grows. ClearWindows leaves it alone, so a handle from before a
// clear stays unknown instead of naming a newer window.
uintptr_t g_nextHandle = 0xE0000;

// The pointer leads into g_windows, so it is good only until the next MakeWindow or ClearWindows.
host::HostWindow* Find(Window w) {
  for (auto& window : g_windows)
    if (window.handle == w) return &window;
  return nullptr;
}

// "#n \"text\"": the window's place in creation order and the text it was created with.
std::string Name(Window w) {
  if (w == kDesktop) return "desktop";
  // Counting starts at 1 and begins again after ClearWindows, although the handles go on.
  for (size_t i = 0; i < g_windows.size(); ++i)
    if (g_windows[i].handle == w) return "#" + std::to_string(i + 1) + " \"" + g_windows[i].text + "\"";
  return "?";
}
}  // namespace

namespace host {
void SetDesktopRect(const Rect& rect) { g_desktop = rect; }
void SetWindowCreationFails(bool fails) { g_creationFails = fails; }
const std::vector<HostWindow>& CreatedWindows() { return g_windows; }
const HostWindow* FindHostWindow(Window handle) { return Find(handle); }
std::string HostWindowName(Window handle) { return Name(handle); }
void ClearWindows() { g_windows.clear(); }
}  // namespace host

Window DesktopWindow() { return kDesktop; }

bool WindowRect(Window w, Rect* rect) {
  // Turns unknown handles away before *rect is touched, which also means the lookup below cannot
  // come back null.
  if (w != kDesktop && !Find(w)) return false;
  if (w == kDesktop) {
    *rect = g_desktop;
  } else {
    // The record holds position and size, the answer holds edges: x 10 with width 300 gives a
    // right edge of 310.
    const host::HostWindow* window = Find(w);
    *rect = Rect{window->x, window->y, window->x + window->width, window->y + window->height};
  }
  return true;
}

Window MakeWindow(uint32_t exStyle, const char* className, const char* text, uint32_t style, int x, int y, int width,
                  int height, Window parent) {
  // Leaves before a handle is used up, so a failed creation is neither recorded nor traced.
  if (g_creationFails) return nullptr;
  host::HostWindow window;
  window.handle = reinterpret_cast<Window>(g_nextHandle);
  g_nextHandle += 0x10;
  window.exStyle = exStyle;
  window.className = className;
  window.text = text;
  window.style = style;
  window.x = x;
  window.y = y;
  window.width = width;
  window.height = height;
  window.parent = parent;
  // Must come before the trace line, because Name finds the new window only once it is in the
  // list; otherwise it would be traced as "?".
  g_windows.push_back(window);
  // The longest text is 79 characters, with four 11-character numbers and eight hex digits, so it
  // fits with its NUL.
  char geometry[96];
  snprintf(geometry, sizeof geometry, " style=%08X at %d,%d size %dx%d parent=", style, x, y, width, height);
  host::TraceEvent("CreateWindow " + Name(window.handle) + " " + window.className + geometry + Name(parent));
  return window.handle;
}

void ShowWindow(Window w, int showCommand) {
  if (!w) return;
  // A handle that is not in the list changes no record but is still traced, as "desktop" or "?".
  if (host::HostWindow* window = Find(w)) window->lastShowCommand = showCommand;
  host::TraceEvent("ShowWindow " + Name(w) + " " + std::to_string(showCommand));
}

void UpdateWindow(Window w) {
  if (!w) return;
  if (host::HostWindow* window = Find(w)) ++window->updates;
  host::TraceEvent("UpdateWindow " + Name(w));
}

}  // namespace os
