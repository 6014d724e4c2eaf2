// The stub fields as one run of a mode reads them. The modes take them as a value so that tests
// and tools can run a mode with fields other than this image's.
#pragma once

#include "base/text.h"
#include "driver/modes.h"

namespace morvik {

struct TStubFields {
  Text PayloadOffset;  // every character of each field, filler included
  Text InstallDir;
  Text SetupCommand;
};

// The fields of this image.
TStubFields ImageStubFields();

void RunInstallWith(const StubArguments& args, const TStubFields& fields);
void RunDirectExtractWith(const StubArguments& args, const TStubFields& fields);

}  // namespace morvik
