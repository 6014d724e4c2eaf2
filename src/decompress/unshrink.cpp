// Placeholder until the decoder lands: the method is refused as unsupported.
#include "decompress/methods.h"

namespace morvik {

ExtractResult ExpandShrunk() { return kExtractUnsupported; }

}  // namespace morvik
