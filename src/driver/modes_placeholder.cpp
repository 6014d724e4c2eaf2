// Placeholders for the modes not built yet; each is replaced by its own file.
#include "driver/modes.h"

namespace morvik {

void RunInstall(const StubArguments&) {}
void RemoveTempFolder(const Text&) {}
void RunDirectExtract(const StubArguments&) {}

}  // namespace morvik
