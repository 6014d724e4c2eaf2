// Process-level facts and the end of the process.
#pragma once

#include <stdint.h>

#include "base/text.h"

namespace os {

// Full path of the running executable as the system reports it for the process's module.
morvik::Text ModuleFileName();
// Load address of the executable image (fatal reports give code addresses relative to it).
uintptr_t ModuleBase();
// The raw command line, program name included.
morvik::Text CommandLine();
// Millisecond tick count (wraps).
uint32_t TickCount();
// The Windows folder into `buffer`; returns the system's answer (length, or the size needed).
uint32_t GetWindowsDirectory(char* buffer, uint32_t size);
// Expands %NAME% references; returns the size needed/used including the NUL, 0 on failure.
uint32_t ExpandEnvironmentStrings(const char* source, char* buffer, uint32_t size);
// Keeps DLLs from being loaded from the program's own folder (safe DLL search order).
void RestrictDllSearchToSystem();
// Shows the fatal-error box and ends the process with exit code 1. The host backend throws
// morvik::FatalError instead so tests can observe the report.
[[noreturn]] void FatalExit(const morvik::Text& report, const char* kind, const morvik::Text& message);
[[noreturn]] void ExitProcess(int code);

}  // namespace os

#if defined(MORVIK_HOST)
namespace morvik {
// Thrown by the host backend's FatalExit.
struct FatalError {
  Text report;
  Text kind;
  Text message;
};
}  // namespace morvik
#endif
