// The system's ANSI code page, for names that arrive as UTF-8.
#pragma once

#include <stddef.h>

#include "base/text.h"

namespace os {

// Converts well-formed UTF-8 into the system's ANSI code page, character for character: a
// character without an exact counterpart fails the whole conversion. Look-alikes never stand in
// (best-fit would turn a full-width solidus into "\" or the yen sign into the backslash byte of
// code page 932). False for what the code page cannot hold or the system refuses.
bool Utf8ToAnsi(const char* utf8, size_t length, morvik::Text* ansi);

}  // namespace os
