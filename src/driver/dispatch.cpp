// Placeholder dispatcher: replaced by the command-line modes.
#include "driver/dispatch.h"

namespace morvik {

void RunStub() {}

}  // namespace morvik
