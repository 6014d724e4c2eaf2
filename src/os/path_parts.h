// The parts of a path text, split where the system splits it: at its last "\" or ":", with the
// ANSI code page's double-byte characters stepped over whole. In Shift-JIS, 0x95 0x5C is one
// character whose second byte is the code of "\"; taken for a separator, it would cut a name in
// two. Portable code over the lead-byte test of os/path.h.
#pragma once

#include <stddef.h>

#include "base/text.h"

namespace morvik {

// The 0-based index of the last byte of `text` that is in `set`, stepping over double-byte
// characters whole; npos when there is none. A NUL is never a delimiter.
size_t LastDelimiter(const Text& text, const char* set);
// The folder part of a path: up to and including its last "\" or ":" (empty if neither).
Text FolderPart(const Text& path);
// The name part of a path: the text after its last "\" or ":" (the whole path if neither).
Text NamePart(const Text& path);
// The name without the text from its last "." (when no "\" or ":" follows that dot).
Text StripExtension(const Text& name);

}  // namespace morvik
