// The names listings give the compression methods, one table for every tool that shows them.
#pragma once

#include <stdint.h>

namespace morvik {

// "Stored", "Shrunk", "Reduced" (methods 2 to 5, whose number less one is the reduction
// factor), "Imploded" or "Deflated"; nullptr for any other method.
const char* MethodName(uint32_t method);

}  // namespace morvik
