// The demo package's SETUP.EXE: the program the installer starts once the files are out.
// It writes "demo-setup-ran.txt" next to itself (its own path, its command line and the
// folder it was started in, which is what the installer decided) and then says so in a box.
// A real setup program would install the product here.
#include <stdio.h>
#include <string.h>
#include <windows.h>

namespace {

constexpr char kRecordName[] = "demo-setup-ran.txt";
constexpr char kCaption[] = "Morvik Demo Setup";

// The folder part of a path, trailing backslash included.
void FolderOf(const char* path, char* folder, size_t size) {
  snprintf(folder, size, "%s", path);
  char* last = strrchr(folder, '\\');
  if (last != nullptr) last[1] = '\0';
}

bool WriteRecord(const char* path, const char* text) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const DWORD length = static_cast<DWORD>(strlen(text));
  const bool ok = WriteFile(file, text, length, &written, nullptr) && written == length;
  CloseHandle(file);
  return ok;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char self[MAX_PATH] = {0};
  char current[MAX_PATH] = {0};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  GetCurrentDirectoryA(MAX_PATH, current);
  SYSTEMTIME now;
  GetLocalTime(&now);

  static char record[4 * MAX_PATH + 32768];
  snprintf(record, sizeof record,
           "The Morvik demo setup program ran.\r\n"
           "program:        %s\r\n"
           "command line:   %s\r\n"
           "current folder: %s\r\n"
           "local time:     %04u-%02u-%02u %02u:%02u:%02u\r\n",
           self, GetCommandLineA(), current, now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);

  char recordPath[MAX_PATH + sizeof kRecordName];
  FolderOf(self, recordPath, MAX_PATH);
  strcat(recordPath, kRecordName);
  const bool recorded = WriteRecord(recordPath, record);

  static char message[2 * MAX_PATH + 256];
  snprintf(message, sizeof message,
           "The installer extracted the demo package and started this setup program:\n\n%s\n\n%s %s", self,
           recorded ? "A record of this run is in" : "Could not write the record", recordPath);
  MessageBoxA(nullptr, message, kCaption, MB_OK | MB_ICONINFORMATION);
  return recorded ? 0 : 1;
}
