// The process entry of the Windows stub.
//
// The stub links without the C runtime's startup code (-nostartfiles): that code parses argv,
// sets up TLS, SEH filters and pseudo-relocations the stub never uses, and costs several KiB.
// The stub reads its command line and module path itself (os::CommandLine, os::ModuleFileName),
// and msvcrt.dll initialises itself when it loads, so malloc and friends work as usual.
// What the startup code did that C++ still needs is done here: running the static constructors.
#include "driver/dispatch.h"
#include "os/system.h"

// The constructor list the linker builds: a count or -1, the constructors, then a null pointer.
extern "C" void (*__CTOR_LIST__[])();

namespace {

// Runs the static constructors last to first, as the runtime's own startup does. The stub
// keeps its globals constant-initialised, so the list is normally empty.
void RunStaticConstructors() {
  size_t count = 0;
  while (__CTOR_LIST__[count + 1]) ++count;
  while (count) __CTOR_LIST__[count--]();
}

}  // namespace

// The linker's default entry for a GUI program. The loader calls it with the stack it sets up
// for the main thread; it never returns, since the process ends through ExitProcess.
extern "C" [[noreturn]] void WinMainCRTStartup() {
  RunStaticConstructors();
  os::RestrictDllSearchToSystem();
  morvik::RunStub();
  os::ExitProcess(0);
}
