/* The program the example installer installs and starts: one message box. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  MessageBoxA(NULL, "Acme Hello is installed.", "Acme Hello", MB_OK | MB_ICONINFORMATION);
  return 0;
}
