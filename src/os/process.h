// Starting programs and asking which Windows release runs.
#pragma once

#include <stdint.h>

namespace os {

// Show-window commands (the platform's values).
constexpr int kSwHide = 0;
constexpr int kSwShowNormal = 1;

// The basic version record the system fills in (OSVERSIONINFOA), as plain fields.
struct VersionRecord {
  uint32_t platformId;
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;  // the whole 32-bit field, as reported
  char servicePack[128];
};
// False when the system's version query fails.
bool QueryVersion(VersionRecord* record);

// Creates a process from a command line (the program is its first token), in a new process group,
// with the given show command, starting in `currentFolder` (null: the caller's current folder);
// closes the handles at once and does not wait. True when created.
bool CreateProcessDetached(const char* commandLine, int showCommand, const char* currentFolder);
// Asks the shell to run `file` with the verb "runas", expanding environment references and with
// no error dialog, starting in `folder` (null: the caller's current folder). `parameters` may be
// null. True when the shell accepted the request.
bool ShellRunAsVerb(const char* file, const char* parameters, int showCommand, const char* folder);
// The system's old one-call program start; true when the program started.
bool WinExec(const char* commandLine, int showCommand);

}  // namespace os
