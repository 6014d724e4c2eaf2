// The host backends of the registry, program starts and windows write one line per observable
// call into a common trace, so tests can check the order of a whole run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace os::host {

void TraceEvent(const std::string& line);
const std::vector<std::string>& Trace();
void ClearTrace();
// Called with each line as it is traced (e.g. to look at the files at that moment).
void SetTraceObserver(std::function<void(const std::string& line)> observer);

}  // namespace os::host
