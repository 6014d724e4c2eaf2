// Runs Inflate over arbitrary bytes as an entry's compressed data: it must end with one of its
// results (0..5) without crash, leak, undefined behaviour or hang, and on success the CRC must
// cover exactly the bytes written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "decompress/methods.h"
#include "stream/crc32.h"
#include "tests/support/method_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvik;
  // The end-of-data filler is whatever the input buffer last held: clear it so a run depends on
  // its own input only.
  memset(g_extract.inputBuffer, 0, sizeof g_extract.inputBuffer);
  const std::vector<uint8_t> stream(data, data + size);
  const testing::MethodRun run = testing::RunMethod(ExpandDeflated, stream);
  if (run.result < kExtractOk || run.result > kExtractBadData) abort();  // nothing requests an abort here
  if (run.result == kExtractOk) {
    const uint32_t crc = ~Crc32Update(0xFFFFFFFFu, run.output.data(), static_cast<uint32_t>(run.output.size()));
    if (crc != run.crc) abort();
  }
  return 0;
}
