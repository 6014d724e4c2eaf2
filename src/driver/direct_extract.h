// The direct-extract mode "123": extracts an archive split off earlier and offers to start the
// configured program from where it went.
#pragma once

#include "base/text.h"
#include "driver/stub_arguments.h"
#include "driver/stub_fields.h"

namespace morvik {

// The mode's entry, with the fields of this image.
void RunDirectExtract(const StubArguments& args);
// The same with the fields given, for tests and tools that run a stub other than this image.
void RunDirectExtractWith(const StubArguments& args, const StubFields& fields);

// The destination override from the trimmed install-folder field: a leading "<WINDIR>" (any
// letter case) becomes the Windows folder, with a "\" put between it and a non-empty rest.
// Empty when the field is blank.
Text DestinationOverride(const Text& installDirField);

}  // namespace morvik
