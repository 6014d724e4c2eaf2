// The shell's "runas" verb on the host: recorded, never started.
#include "os/host/process_hooks.h"
#include "os/process.h"

namespace os {

bool ShellRunAsVerb(const char* file, const char* parameters, int showCommand, const char* folder) {
  return host::RecordStart(
      {"ShellRunAs", file, parameters != nullptr, parameters ? parameters : "", showCommand, folder ? folder : ""});
}

}  // namespace os
