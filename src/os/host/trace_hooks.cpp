/*
 * Keeps one process-wide list of lines and, when an observer is set, hands it each line after
 * storing it, so Trace() already includes that line.
 */
#include "os/host/trace_hooks.h"

namespace os::host {
namespace {
std::vector<std::string> g_trace;
std::function<void(const std::string&)> g_observer;
}  // namespace

void TraceEvent(const std::string& line) {
  g_trace.push_back(line);
  if (g_observer) g_observer(line);
}
const std::vector<std::string>& Trace() { return g_trace; }
void ClearTrace() { g_trace.clear(); }
void SetTraceObserver(std::function<void(const std::string&)> observer) { g_observer = std::move(observer); }

}  // namespace os::host
