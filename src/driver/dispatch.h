// The process entry's work: split the command line, pick one mode by argument 1, run it.
#pragma once

#include "base/text.h"
#include "driver/modes.h"

namespace morvik {

enum class StubMode {
  kSizeReport,     // "SIZE", exact case
  kVRemove,        // "VREMOVE", any case: nothing to do
  kRemove,         // "REMOVE", any case: RemoveTempFolder(argument 2)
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
