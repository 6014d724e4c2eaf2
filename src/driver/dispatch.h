// The process entry's work: split the command line, pick one mode by argument 1, run it. Each
// mode lives in the file named after it and defines its entry there (RunSizeReport in
// size_report.cpp, RunCleanup in cleanup.cpp, RunDirectExtract in direct_extract.cpp, RunInstall
// in install.cpp); VREMOVE has nothing to run.
#pragma once

#include "base/text.h"
#include "driver/stub_arguments.h"

namespace morvik {

enum class StubMode {
  kSizeReport,     // "SIZE", exact case
  kVRemove,        // "VREMOVE", any case: nothing to do
  kCleanup,        // "REMOVE", any case
  kDirectExtract,  // "123"
  kInstall,        // anything else, no argument included
};

// The mode argument 1 selects: whole-text comparisons in the order of the enumeration.
StubMode SelectMode(const Text& arg1);

// Argument 0 is the module's own path (not the command line's first word); arguments 1 to 3
// follow the program name in the raw command line.
StubArguments MakeStubArguments(const Text& moduleFileName, const Text& commandLine);

// Runs the mode the command line selects; returns when the mode has finished (exit code 0).
void RunStub();

}  // namespace morvik
