// Splitting the raw command line into arguments.
//
// Rules: characters 1..32 separate arguments (a run of them is one separator); a double quote
// opens a stretch that runs to the next quote or the end of the line, separators inside it
// belong to the argument, and quotes are never part of it; there is no escape character, so a
// backslash before a closing quote is an ordinary character; pairs of quotes ("") standing at the
// start of an argument are skipped; a missing argument is empty.
#pragma once

#include "base/text.h"

namespace morvik {

// Reads the argument that starts at or after *cursor and moves *cursor past it. At the end of
// the line it returns empty text and leaves *cursor at the terminating NUL.
Text ReadCommandLineArgument(const char** cursor);

// Word `index` of a raw command line: 0 is the program name as written there, 1 the first
// argument after it, and so on.
Text CommandLineArgument(const Text& commandLine, int index);

}  // namespace morvik
