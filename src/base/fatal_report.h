// The fatal-error report's text:
//   "Exception <kind> in module <exe name> at <offset>.\r\n<message><.>\r\n"
// Pure formatting; showing it and ending the process is the os layer's (os/fatal.h).
#pragma once

#include <stdint.h>

#include "base/text.h"

namespace morvik {

// The system's reason for a file error number (2 "File not found", ... "I/O error N").
Text InOutErrorMessage(uint32_t code);

// The whole box text. `offset` is the failing code address relative to the loaded image, shown
// as eight hex digits; a NUL in the message shows as a blank (the box text is a C string).
Text FormatFatalReport(const char* kind, const Text& moduleName, uintptr_t offset, const Text& message);

}  // namespace morvik
