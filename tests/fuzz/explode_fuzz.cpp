// Explode on arbitrary bytes: never crash, hang or write outside the window, whatever the trees
// and codes say. Input: one byte of options, three bytes of uncompressed size, then the entry.
//   option bit 0: flag bit 1 (8 KiB)   bit 1: flag bit 2 (literal tree)
//   bit 2: report a compressed size above 200000 (8-bit distance lookup)
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "decompress/methods.h"
#include "tests/support/method_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  morvik::testing::MethodSetup setup;
  setup.flags = static_cast<uint16_t>(((data[0] & 1) ? 2 : 0) | ((data[0] & 2) ? 4 : 0));
  // Up to 1 MiB of output keeps each run short.
  setup.uncompressedSize = static_cast<int32_t>((data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF);
  const std::vector<uint8_t> entry(data + 4, data + size);
  if (data[0] & 4) setup.compressedSize = 200001 + static_cast<int32_t>(entry.size());
  setup.trailing.assign(16, 0);
  const auto run = morvik::testing::RunMethod([] { return morvik::ExpandImploded(); }, entry, setup);
  // The last match is copied in full, so the output may pass the size by at most 320 bytes.
  if (run.result == morvik::kExtractOk && run.output.size() > static_cast<size_t>(setup.uncompressedSize) + 320) {
    abort();
  }
  return 0;
}
