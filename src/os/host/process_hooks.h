// Program starts and the version query on the host: nothing is started, every start is recorded
// (and traced); the version record is whatever the test sets.
#pragma once

#include <string>
#include <vector>

#include "os/process.h"

namespace os::host {

struct StartedProgram {
  std::string how;             // "CreateProcess", "ShellRunAs" or "WinExec"
  std::string line;            // the command line, or the file for ShellRunAs
  bool hasParameters = false;  // ShellRunAs: false when the parameter pointer was null
  std::string parameters;
  int showCommand = 0;
  // The folder the program starts in: the one passed (empty for none) to CreateProcess and
  // ShellRunAs; for WinExec, which takes none, the host's current folder at the call.
  std::string folder;
};

const std::vector<StartedProgram>& StartedPrograms();
void ClearStartedPrograms();
// What the start calls answer (default: true, the program started).
void SetStartResult(bool started);
// The start calls' own: adds `start` to the record, traces it, and answers SetStartResult's value.
bool RecordStart(const StartedProgram& start);
// The record the version query fills in; null makes the query fail. Default: Windows 10.
void SetVersionRecord(const VersionRecord* record);
int VersionQueryCount();

}  // namespace os::host
