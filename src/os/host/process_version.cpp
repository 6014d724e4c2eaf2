// The version query on the host: answers with the record a test sets (Windows 10 by default).
#include "os/host/process_hooks.h"
#include "os/process.h"

namespace os {
namespace {
VersionRecord g_version = {2, 10, 0, 19045, ""};
bool g_versionWorks = true;
int g_versionQueries = 0;
}  // namespace

namespace host {
void SetVersionRecord(const VersionRecord* record) {
  g_versionWorks = record != nullptr;
  if (record) g_version = *record;
}
int VersionQueryCount() { return g_versionQueries; }
}  // namespace host

bool QueryVersion(VersionRecord* record) {
  ++g_versionQueries;
  if (!g_versionWorks) return false;
  *record = g_version;
  return true;
}

}  // namespace os
