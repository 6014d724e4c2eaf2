// How a failure that no step handles ends the process.
//
// A task-modal box captioned "Application Error" shows the fatal report (base/fatal_report.h)
// and the process ends with exit code 1. The stub is built without C++ exceptions, so "raising"
// goes straight to the report; nothing in the stub catches these failures.
#pragma once

#include <stdint.h>

#include "base/fatal_report.h"
#include "base/text.h"

namespace morvik {

// A file operation failed with the system error `code` ("EInOutError").
[[noreturn]] void RaiseInOutError(uint32_t code);
// A number did not convert ("EConvertError"): "'<text>' is not a valid integer value".
[[noreturn]] void RaiseConvertError(const Text& text);
// Any other kind with a ready message, e.g. "ERegistryException".
[[noreturn]] void RaiseFatal(const char* kind, const Text& message);

}  // namespace morvik
