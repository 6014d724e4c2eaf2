// The process entry's work: split the command line, pick one mode by argument 1, run it.
#pragma once

namespace morvik {

// Runs the mode the command line selects; returns when the mode has finished (exit code 0).
void RunStub();

}  // namespace morvik
