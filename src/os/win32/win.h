// <windows.h> for the Win32 backend, minus the A/W macros whose names the os layer uses for its
// own functions. Backend code calls the ANSI functions by their full names.
#pragma once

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
