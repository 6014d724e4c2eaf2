// The longest target path the engine creates: the system's classic path limit (260 characters
// with the terminating NUL). Entry names are cut to it and the packer measures against it.
#pragma once

#include <stddef.h>

namespace morvik {

constexpr size_t kMaxTargetPath = 259;

}  // namespace morvik
