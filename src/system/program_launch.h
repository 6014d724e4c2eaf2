// Starting programs without waiting for them.
#pragma once

#include "base/text.h"

namespace morvik {

// Creates a process from `commandLine` as it stands, in `folder` (empty: the caller's current
// folder); true when it was created.
bool StartProcess(const Text& commandLine, int showCommand, const Text& folder = Text());
// Starts `program` (put in quotes, so a blank in its path cannot make the system run a different
// program) with `arguments`, in the normal show state, in `folder` (empty: the caller's).
bool StartProgramWithArgs(const Text& program, const Text& arguments, const Text& folder = Text());
// The command line StartProgramWithArgs starts.
Text ProgramCommandLine(const Text& program, const Text& arguments);
// Asks the shell to run `file` with the verb "runas" (administrator rights from Vista on).
// `file` is a field of its own there, never split at blanks, so it goes unquoted. The program
// starts in `folder` (empty: the caller's current folder).
bool ShellRunAs(const Text& file, const Text& parameters, int showCommand, const Text& folder = Text());

}  // namespace morvik
