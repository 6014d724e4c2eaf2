// The fatal-error report: how a failure that no step handles ends the process.
//
// A task-modal box captioned "Application Error" shows
//   "Exception <kind> in module <exe name> at <offset>.\r\n<message><.>\r\n"
// and the process ends with exit code 1. The stub is built without C++ exceptions, so "raising"
// goes straight to the report; nothing in the stub catches these failures.
#pragma once

#include <stdint.h>

#include "base/text.h"

namespace morvik {

// The system's reason for a file error number (2 "File not found", ... "I/O error N").
Text InOutErrorMessage(uint32_t code);

// The whole box text. `offset` is the failing code address relative to the loaded image, shown
// as eight hex digits; a NUL in the message shows as a blank (the box text is a C string).
Text FormatFatalReport(const char* kind, const Text& moduleName, uintptr_t offset, const Text& message);

// A file operation failed with the system error `code` ("EInOutError").
[[noreturn]] void RaiseInOutError(uint32_t code);
// A number did not convert ("EConvertError"): "'<text>' is not a valid integer value".
[[noreturn]] void RaiseConvertError(const Text& text);
// Any other kind with a ready message, e.g. "ERegistryException".
[[noreturn]] void RaiseFatal(const char* kind, const Text& message);

}  // namespace morvik
