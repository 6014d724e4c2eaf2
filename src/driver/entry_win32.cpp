// The process entry of the Windows stub.
//
// The stub links without the C runtime's startup code (-nostartfiles): that code parses argv,
// sets up TLS, SEH filters and pseudo-relocations the stub never uses, and costs several KiB.
// The stub reads its command line and module path itself (os::CommandLine, os::ModuleFileName),
// and brings the few C library functions it calls (os/win32/c_runtime.cpp: on the process heap,
// which needs no set-up), so it imports nothing from msvcrt.dll.
// Nor does anything run static constructors: the stub keeps its globals constant-initialised,
// and its link script (stub_layout.ld) refuses to link one that needs a constructor.
#include "driver/dispatch.h"
#include "os/system.h"

// The linker's default entry for a GUI program. The loader calls it with the stack it sets up
// for the main thread; it never returns, since the process ends through ExitProcess.
extern "C" [[noreturn]] __attribute__((used)) void WinMainCRTStartup() {
  os::RestrictDllSearchToSystem();
  morvik::RunStub();
  os::ExitProcess(0);
}
