// Placeholder until the decoder lands: the method is refused as unsupported.
#include "decompress/methods.h"

namespace morvik {

ExtractResult ExpandReduced(int) { return kExtractUnsupported; }

}  // namespace morvik
