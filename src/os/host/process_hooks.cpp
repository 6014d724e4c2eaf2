// The record of program starts on the host, shared by the three ways of starting a program.
#include "os/host/process_hooks.h"

#include "os/host/trace_hooks.h"

namespace os::host {
namespace {
std::vector<StartedProgram> g_started;
bool g_startResult = true;
}  // namespace

const std::vector<StartedProgram>& StartedPrograms() { return g_started; }
void ClearStartedPrograms() { g_started.clear(); }
void SetStartResult(bool started) { g_startResult = started; }

bool RecordStart(const StartedProgram& start) {
  g_started.push_back(start);
  std::string line = start.how + " " + start.line;
  if (start.how == "ShellRunAs") line += start.hasParameters ? " | " + start.parameters : " | (null)";
  if (!start.folder.empty()) line += " in " + start.folder;
  TraceEvent(line);
  return g_startResult;
}

}  // namespace os::host
