// Windows on the host: a desktop of a size the test sets, and a record of every window created,
// shown and repainted (also traced).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "os/window.h"

namespace os::host {

struct HostWindow {
  Window handle = nullptr;
  uint32_t exStyle = 0;
  std::string className;
  std::string text;  // the text it was created with
  uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  Window parent = nullptr;
  int lastShowCommand = -1;  // -1: never shown
  int updates = 0;
};

// The desktop's rectangle (default 0, 0, 1024, 768).
void SetDesktopRect(const Rect& rect);
// Makes window creation fail (default: it works).
void SetWindowCreationFails(bool fails);
const std::vector<HostWindow>& CreatedWindows();
const HostWindow* FindHostWindow(Window handle);
// "#n \"text\"" as in the trace: the place in creation order and the text it was created with.
std::string HostWindowName(Window handle);
void ClearWindows();

}  // namespace os::host
