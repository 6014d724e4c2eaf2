// <windows.h> for the Win32 backend, minus the A/W macros whose names the os layer uses for its
// own functions. Backend code calls the ANSI functions by their full names.
#pragma once

#include <string.h>
#include <windows.h>

#undef MessageBox
#undef DeleteFile
#undef CopyFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef CreateDirectory
#undef RemoveDirectory
#undef SetCurrentDirectory
#undef GetWindowsDirectory
#undef ExpandEnvironmentStrings

// lstrcpynA's result without its import: at most size - 1 bytes of `from`, then a terminator.
inline void CopyTruncated(char* to, const char* from, size_t size) {
  const size_t n = strnlen(from, size - 1);
  memcpy(to, from, n);
  to[n] = '\0';
}
