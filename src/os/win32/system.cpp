// Process-level facts and the end of the process, over kernel32 and user32.
#include "os/system.h"

#include "os/win32/win.h"

namespace os {

morvik::Text ModuleFileName() {
  char path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return morvik::Text(path, n < sizeof path ? n : 0);
}

uintptr_t ModuleBase() { return reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)); }
morvik::Text CommandLine() { return morvik::Text(GetCommandLineA()); }
uint32_t TickCount() { return GetTickCount(); }

uint32_t GetWindowsDirectory(char* buffer, uint32_t size) { return GetWindowsDirectoryA(buffer, size); }

uint32_t ExpandEnvironmentStrings(const char* source, char* buffer, uint32_t size) {
  return ExpandEnvironmentStringsA(source, buffer, size);
}

void RestrictDllSearchToSystem() {
  // Only the system folder may supply DLLs: a DLL planted beside the installer in a download
  // folder must never be loaded. Older systems lack the first call; the second still removes
  // the current folder from the search.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  typedef BOOL(WINAPI * SetDefaultDirs)(DWORD);
  typedef BOOL(WINAPI * SetDllDir)(LPCSTR);
  auto setDefault =
      reinterpret_cast<SetDefaultDirs>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault && setDefault(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */)) return;
  auto setDir = reinterpret_cast<SetDllDir>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (setDir) setDir("");
}

void FatalExit(const morvik::Text& report, const char*, const morvik::Text&) {
  MessageBoxA(nullptr, report.c_str(), "Application Error", MB_ICONERROR | MB_TASKMODAL);
  ::ExitProcess(1);
}

void ExitProcess(int code) { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace os
