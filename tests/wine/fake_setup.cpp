// A stand-in for an archive's setup program: records that it ran, with its command line, its
// own path, its current folder and the Windows version it sees, as one JSON line appended to a
// log, then ends with code 0.
// The log is the file named by the environment variable MORVIK_SETUP_LOG, or else the file
// "<own name>.ran" next to the program (the variable does not reach programs started at the
// next logon; the file next to it always works while its folder exists).
#include <windows.h>

#include <string>

#include "json_line.h"

namespace {

std::wstring ModulePath() {
  wchar_t path[MAX_PATH * 2] = {0};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return path;
}

std::wstring CurrentFolder() {
  wchar_t path[MAX_PATH * 2] = {0};
  GetCurrentDirectoryW(MAX_PATH * 2, path);
  return path;
}

// The Windows version the program sees ("6.1", "5.1"), which Wine's Version setting changes.
std::wstring VersionText() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  GetVersionExW(&info);
  return std::to_wstring(info.dwMajorVersion) + L"." + std::to_wstring(info.dwMinorVersion);
}

std::wstring LogPath(const std::wstring& self) {
  wchar_t fromEnvironment[MAX_PATH * 2] = {0};
  DWORD n = GetEnvironmentVariableW(L"MORVIK_SETUP_LOG", fromEnvironment, MAX_PATH * 2);
  if (n > 0 && n < MAX_PATH * 2) return fromEnvironment;
  return self + L".ran";
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::wstring self = ModulePath();
  std::string line = JsonLine()
                         .Ascii("event", "setup_ran")
                         .Text("exe", self)
                         .Text("cmdline", GetCommandLineW())
                         .Text("cwd", CurrentFolder())
                         .Text("version", VersionText())
                         .Number("pid", GetCurrentProcessId())
                         .Finish();
  HANDLE log = CreateFileW(LogPath(self).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 3;
  DWORD written;
  WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(log);
  return 0;
}
