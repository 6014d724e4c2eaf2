// The cleanup copy: the stub that stays in TEMP to remove the work folder at the next logon.
#pragma once

#include "base/text.h"

namespace morvik {

// Writes `target` with the stub's own bytes: those of `stubPath` in front of the position in the
// payload offset field (the field's value minus 1 bytes). The archive behind them is not needed
// to remove a folder, and would leave a second copy of the whole package in TEMP. When the field
// names no position inside the file, the whole file is copied as before. The security directory
// of a signed installer, whose certificate table lies behind the archive, is cleared in the copy.
// Failures are silent; a partly written copy is deleted.
void WriteCleanupCopy(const Text& stubPath, const Text& target, const Text& offsetField);

}  // namespace morvik
