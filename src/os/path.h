// What the system knows about path texts: their full-path form and the ANSI code page's
// double-byte lead bytes.
#pragma once

#include <stdint.h>

#include "base/text.h"

namespace os {

// The absolute form of a path as the system resolves it: relative paths joined to the current
// folder, "." and ".." components applied, "/" read as "\". Empty when the system refuses.
morvik::Text FullPathName(const char* path);
// True when `byte` opens a double-byte character in the system's ANSI code page.
bool IsLeadByte(uint8_t byte);

}  // namespace os
