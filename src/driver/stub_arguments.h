// The arguments every mode receives: the stub's own path and the first three words after the
// program name on the command line.
#pragma once

#include "base/text.h"

namespace morvik {

struct StubArguments {
  Text program;  // argument 0: the running executable's full path
  Text arg1, arg2, arg3;
};

}  // namespace morvik
