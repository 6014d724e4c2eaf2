// The decompressors, one entry point per method family. Each works on the extraction state
// (stream/extract_state.h) as its contract says and returns an ExtractResult code.
#pragma once

#include "stream/extract_state.h"

namespace morvik {

ExtractResult ExpandDeflated();           // method 8
ExtractResult ExpandImploded();           // method 6
ExtractResult ExpandShrunk();             // method 1
ExtractResult ExpandReduced(int method);  // methods 2..5

// How far past its fill position (windowPos) method 8 may have written the window: where the
// window is twice what distances reach, a match copy leaves what it wrote past the match's end.
constexpr uint32_t kDeflatedWritesAhead = kInflateWindowSize >= 2 * kWindowSize ? 32 : 0;

}  // namespace morvik
