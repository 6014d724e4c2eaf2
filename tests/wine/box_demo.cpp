// A scripted message-box program: the subject on which the box driver itself is tested.
// The command line is a list of steps, run in order:
//   box <style> <caption> <text>   show MessageBoxA without owner; remember the answer
//   status                         show a button-less "#32770" window like the stub's status window
//   sleep <ms>                     wait
//   spawn <steps...>               start this program again with the remaining steps, do not wait
//                                  (ends with 101 if it cannot)
//   exit <code>                    end with that code
//   exit-answer                    end with the last answer as the code
// Without an exit step the program ends with 0.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

// Joins argv[from..] into a command line with simple quoting (none of our steps holds a quote).
void AppendQuoted(char* line, size_t size, const char* arg) {
  strncat(line, line[0] ? " \"" : "\"", size - strlen(line) - 1);
  strncat(line, arg, size - strlen(line) - 1);
  strncat(line, "\"", size - strlen(line) - 1);
}

bool Spawn(int argc, char** argv, int from) {
  char line[8192];
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  line[0] = '\0';
  AppendQuoted(line, sizeof line, self);
  for (int i = from; i < argc; ++i) AppendQuoted(line, sizeof line, argv[i]);
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The stub's status window: a bordered "#32770" with a label and no buttons.
void ShowStatusWindow() {
  HWND w = CreateWindowExA(0, "#32770", "Installer", WS_BORDER, 100, 100, 250, 75, GetDesktopWindow(), nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  HWND label = CreateWindowExA(0, "STATIC", "Copying Files...", WS_CHILD | WS_VISIBLE, 15, 10, 250, 20, w, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  ShowWindow(w, SW_SHOWNORMAL);
  ShowWindow(label, SW_SHOWNORMAL);
  UpdateWindow(w);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = __argc;
  char** argv = __argv;
  int answer = 0;
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    if (strcmp(step, "box") == 0 && i + 3 < argc) {
      UINT style = static_cast<UINT>(strtoul(argv[i + 1], nullptr, 0));
      answer = MessageBoxA(nullptr, argv[i + 3], argv[i + 2], style);
      i += 3;
    } else if (strcmp(step, "status") == 0) {
      ShowStatusWindow();
    } else if (strcmp(step, "sleep") == 0 && i + 1 < argc) {
      Sleep(static_cast<DWORD>(atoi(argv[++i])));
    } else if (strcmp(step, "spawn") == 0) {
      return Spawn(argc, argv, i + 1) ? 0 : 101;
    } else if (strcmp(step, "exit") == 0 && i + 1 < argc) {
      return atoi(argv[i + 1]);
    } else if (strcmp(step, "exit-answer") == 0) {
      return answer;
    } else {
      return 100;  // a step the demo does not know: the test's own mistake
    }
  }
  return 0;
}
