// Direct process creation over kernel32.
#include <stdlib.h>
#include <string.h>

#include "os/process.h"
#include "os/win32/win.h"

#if defined(__i386__)
static_assert(sizeof(STARTUPINFOA) == 68, "the start record is 68 bytes on the 32-bit stub");
#endif

namespace os {

bool CreateProcessDetached(const char* commandLine, int showCommand, const char* currentFolder) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  // Without this flag the system ignores wShowWindow.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(showCommand);
  PROCESS_INFORMATION process = {};
  // CreateProcessA may write into the command line, so it gets a private copy.
  const size_t size = strlen(commandLine) + 1;
  char* line = static_cast<char*>(malloc(size));
  if (!line) return false;
  memcpy(line, commandLine, size);
  const BOOL created =
      CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr,
                     currentFolder, &startup, &process);
  // The call has finished with the copy by now, so it is freed before the result is looked at, on
  // success and failure alike.
  free(line);
  if (!created) return false;
  // Closing these does not stop the program; keeping them open would hold its process and thread
  // objects after it ends.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

}  // namespace os
