// Direct process creation on the host: recorded, never started.
#include "os/host/process_hooks.h"
#include "os/process.h"

namespace os {

bool CreateProcessDetached(const char* commandLine, int showCommand, const char* currentFolder) {
  return host::RecordStart({"CreateProcess", commandLine, false, "", showCommand, currentFolder ? currentFolder : ""});
}

}  // namespace os
