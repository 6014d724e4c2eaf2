// The shell's "runas" verb over shell32.
#include "os/win32/win.h"
// shellapi.h needs the definitions of windows.h first.
#include <shellapi.h>

#include "os/process.h"

#if defined(__i386__)
static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "the shell record is 60 bytes on the 32-bit stub");
#endif

namespace os {

bool ShellRunAsVerb(const char* file, const char* parameters, int showCommand, const char* folder) {
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_DOENVSUBST | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = "runas";
  info.lpFile = file;
  info.lpParameters = parameters;
  // Given explicitly: an elevated program does not inherit the caller's current folder.
  info.lpDirectory = folder;
  info.nShow = showCommand;
  return ShellExecuteExA(&info) != 0;
}

}  // namespace os
