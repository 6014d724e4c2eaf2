// Plain windows: the desktop's rectangle, creating a window, showing and repainting it.
#pragma once

#include <stdint.h>

#include "os/ui.h"

namespace os {

// Window styles (the platform's values).
constexpr uint32_t kWsBorder = 0x00800000;
constexpr uint32_t kWsChild = 0x40000000;
constexpr uint32_t kWsVisible = 0x10000000;

struct Rect {
  int32_t left, top, right, bottom;
};

Window DesktopWindow();
// False (and *rect untouched) when the system refuses.
bool WindowRect(Window w, Rect* rect);
// Creates a window of the stub's own module instance, without menu, control id or creation data.
// Returns null when the system refuses.
Window MakeWindow(uint32_t exStyle, const char* className, const char* text, uint32_t style, int x, int y, int width,
                  int height, Window parent);
// The platform's show-window call; nothing happens for a null window.
void ShowWindow(Window w, int showCommand);
// Asks for an immediate repaint; nothing happens for a null window.
void UpdateWindow(Window w);

}  // namespace os
