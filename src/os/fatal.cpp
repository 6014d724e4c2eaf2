/*
 * Ends the process on a failure: each Raise function settles kind and message, and Report adds
 * module name and code offset.
 */
#include "os/fatal.h"

#include "os/path_parts.h"
#include "os/system.h"

namespace morvik {

namespace {

[[noreturn]] void Report(const char* kind, const Text& message, void* returnAddress) {
  // Relative to the load base, so the same place reports the same offset wherever the module is
  // loaded.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(returnAddress) - os::ModuleBase();
  os::FatalExit(FormatFatalReport(kind, NamePart(os::ModuleFileName()), offset, message), kind, message);
}

}  // namespace

// The address reported is the caller's: the place in the stub where the failure surfaced.
__attribute__((noinline)) void RaiseInOutError(uint32_t code) {
  // Taken here, not in Report, where level 0 would be this function; inlining would shift it to
  // the caller's own caller.
  Report("EInOutError", InOutErrorMessage(code), __builtin_return_address(0));
}

__attribute__((noinline)) void RaiseConvertError(const Text& text) {
  Text message("'");
  message.append(text).append("' is not a valid integer value");
  Report("EConvertError", message, __builtin_return_address(0));
}

__attribute__((noinline)) void RaiseFatal(const char* kind, const Text& message) {
  Report(kind, message, __builtin_return_address(0));
}

}  // namespace morvik
