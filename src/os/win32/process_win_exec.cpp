// The old one-call program start over kernel32.
#include "os/process.h"
#include "os/win32/win.h"

namespace os {

// The system answers a number above 31 when the program started.
bool WinExec(const char* commandLine, int showCommand) {
  return ::WinExec(commandLine, static_cast<UINT>(showCommand)) > 31;
}

}  // namespace os
