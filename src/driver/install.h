// The install run, the mode of any command line no other mode claims: copy the stub into a work
// folder under TEMP, cut the archive off the copy, extract it, register the folder's removal and
// an uninstall entry, start the setup program.
#pragma once

#include "driver/stub_arguments.h"
#include "driver/stub_fields.h"

namespace morvik {

// The mode's entry, with the fields of this image.
void RunInstall(const StubArguments& args);
// The same with the fields given, for tests and tools that run a stub other than this image.
void RunInstallWith(const StubArguments& args, const StubFields& fields);

}  // namespace morvik
