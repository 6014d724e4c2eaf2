// The stub fields as one run of a mode reads them. The modes take them as a value so that tests
// and tools can run a mode with fields other than this image's.
#pragma once

#include "base/text.h"
#include "driver/modes.h"

namespace morvik {

struct StubFields {
  Text payloadOffset;  // every character of each field, filler included
  Text installDir;
  Text setupCommand;
};

// The fields of this image.
StubFields ImageStubFields();

void RunInstallWith(const StubArguments& args, const StubFields& fields);
void RunDirectExtractWith(const StubArguments& args, const StubFields& fields);

}  // namespace morvik
