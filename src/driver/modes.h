// The run modes the dispatcher chooses between, and the arguments they receive.
#pragma once

#include "base/text.h"

namespace morvik {

struct StubArguments {
  Text program;  // argument 0: the running executable's full path
  Text arg1, arg2, arg3;
};

void RunSizeReport(const StubArguments& args);
void RunInstall(const StubArguments& args);
void RemoveTempFolder(const Text& folder);
void RunDirectExtract(const StubArguments& args);

}  // namespace morvik
