// The "SIZE" mode: tells the packaging step the value to write into the payload offset field,
// that is the stub file's size plus 1, in a message box.
#pragma once

#include <stdint.h>

#include "base/text.h"
#include "driver/stub_arguments.h"

namespace morvik {

// The mode's entry: the size of the file argument 0 names, plus 1, in an information box.
void RunSizeReport(const StubArguments& args);

// The size of the first entry a directory search finds for `name` (wildcards allowed), low 32
// bits read as a signed number; 0 when nothing is found. Folders report 0.
int32_t GetFileSizeByName(const Text& name);

// A modal box without owner: the text, caption "Dialog", information icon, one OK button.
void ShowInfoBox(const Text& message);

}  // namespace morvik
