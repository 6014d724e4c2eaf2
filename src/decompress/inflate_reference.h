// The straightforward Inflate, for tests: the same contract and observable behaviour as
// ExpandDeflated (results, output, CRC, refills, progress, input left behind), without the fast
// paths.
#pragma once

#include "zip/extract_state.h"

namespace morvik {

ExtractResult ExpandDeflatedReference();

}  // namespace morvik
