// The process entry of the Windows stub.
#include <windows.h>

#include "driver/dispatch.h"
#include "os/system.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  os::RestrictDllSearchToSystem();
  morvik::RunStub();
  os::ExitProcess(0);
}
