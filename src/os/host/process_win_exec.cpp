// The old one-call program start on the host: recorded with the folder the program would
// inherit, never started.
#include <unistd.h>

#include "os/host/process_hooks.h"
#include "os/process.h"

namespace os {

bool WinExec(const char* commandLine, int showCommand) {
  char cwd[4096];
  return host::RecordStart({"WinExec", commandLine, false, "", showCommand, getcwd(cwd, sizeof cwd) ? cwd : ""});
}

}  // namespace os
