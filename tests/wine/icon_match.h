// Which standard icon a message box shows. Icon handles cannot be compared across processes
// under Wine (each process loads its own copy of the system icons), so the icon control's
// pixels are read from the screen and compared with the standard icons drawn here.
#pragma once

#include <windows.h>

#include <string>

// "information", "warning", "error", "question", "none" (a blank control) or "unknown".
// `scores` receives the distance to each candidate, for the log.
const char* IdentifyIconOnScreen(HWND iconControl, std::string* scores);
