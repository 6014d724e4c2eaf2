// Program starts and the version query on the host.
#include "os/process.h"

#include <unistd.h>

#include "os/host/process_hooks.h"
#include "os/host/trace_hooks.h"

namespace os {
namespace {
// Appended to in call order. Clearing it leaves the start answer, the version record and the query
// count as they were.
std::vector<host::StartedProgram> g_started;
bool g_startResult = true;
VersionRecord g_version = {2, 10, 0, 19045, ""};
bool g_versionWorks = true;
int g_versionQueries = 0;

// The start functions below all end here. The start is stored and traced before the answer is
// given, so one that SetStartResult(false) makes fail still shows up in both.
bool Record(const host::StartedProgram& start) {
  g_started.push_back(start);
  std::string line = start.how + " " + start.line;
  // Keeps a null parameter pointer apart from an empty string: null traces as "| (null)", an empty
  // one as a bar with nothing after it.
  if (start.how == "ShellRunAs") line += start.hasParameters ? " | " + start.parameters : " | (null)";
  if (!start.folder.empty()) line += " in " + start.folder;
  host::TraceEvent(line);
  return g_startResult;
}
}  // namespace

namespace host {
const std::vector<StartedProgram>& StartedPrograms() { return g_started; }
void ClearStartedPrograms() { g_started.clear(); }
void SetStartResult(bool started) { g_startResult = started; }
void SetVersionRecord(const VersionRecord* record) {
  // Null only switches the query to failing; the stored record stays until a non-null pointer
  // replaces it and switches the query back on.
  g_versionWorks = record != nullptr;
  if (record) g_version = *record;
}
int VersionQueryCount() { return g_versionQueries; }
}  // namespace host

bool QueryVersion(VersionRecord* record) {
  // Counted before the failure check, so failed queries count too; those leave *record untouched.
  ++g_versionQueries;
  if (!g_versionWorks) return false;
  *record = g_version;
  return true;
}

bool CreateProcessDetached(const char* commandLine, int showCommand, const char* currentFolder) {
  return Record({"CreateProcess", commandLine, false, "", showCommand, currentFolder ? currentFolder : ""});
}

bool ShellRunAsVerb(const char* file, const char* parameters, int showCommand, const char* folder) {
  return Record(
      {"ShellRunAs", file, parameters != nullptr, parameters ? parameters : "", showCommand, folder ? folder : ""});
}

bool WinExec(const char* commandLine, int showCommand) {
  char cwd[4096];
  // When getcwd fails the folder is recorded as empty, and the trace then has no " in " part.
  return Record({"WinExec", commandLine, false, "", showCommand, getcwd(cwd, sizeof cwd) ? cwd : ""});
}

}  // namespace os
