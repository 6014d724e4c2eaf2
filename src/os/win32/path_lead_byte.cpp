// Double-byte lead bytes of the ANSI code page over kernel32.
#include "os/path.h"
#include "os/win32/win.h"

namespace os {

bool IsLeadByte(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }

}  // namespace os
