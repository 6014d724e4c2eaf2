// The straightforward Inflate, for tests (host builds): ExpandDeflated with its fast loop left
// out, every symbol decoded through NeedBits/DropBits and the multi-level tables. The fast loop
// must leave every observable the same: results, output, CRC, refills, progress, input left
// behind.
#pragma once

#include "stream/extract_state.h"

namespace morvik {

ExtractResult ExpandDeflatedReference();

// Drops the fixed codes' tables, which are otherwise built once and kept for the run, so that
// the next fixed block builds them again.
void ForgetFixedTables();

}  // namespace morvik
