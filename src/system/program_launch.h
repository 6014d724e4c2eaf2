// Starting programs without waiting for them.
#pragma once

#include "base/text.h"

namespace morvik {

// Creates a process from `commandLine` as it stands; true when it was created.
bool StartProcess(const Text& commandLine, int showCommand);
// Starts `program` (put in quotes, so a blank in its path cannot make the system run a different
// program) with `arguments`, in the normal show state.
bool StartProgramWithArgs(const Text& program, const Text& arguments);
// The command line StartProgramWithArgs starts.
Text ProgramCommandLine(const Text& program, const Text& arguments);
// Asks the shell to run `file` with the verb "runas" (administrator rights from Vista on).
// `file` is a field of its own there, never split at blanks, so it goes unquoted.
bool ShellRunAs(const Text& file, const Text& parameters, int showCommand);

}  // namespace morvik
