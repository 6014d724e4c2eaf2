// Unreduce on arbitrary bytes: never crash, hang or write outside the dictionary, whatever the
// follower sets and escapes say, and give what it gives with every field read through NeedBits.
// Input: one byte choosing the method (2..5), three bytes of uncompressed size, then the entry.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "decompress/methods.h"
#include "stream/bit_cursor.h"
#include "tests/support/method_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int method = 2 + (data[0] & 3);
  morvik::testing::MethodSetup setup;
  // Up to 1 MiB of output keeps each run short.
  setup.uncompressedSize = static_cast<int32_t>((data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF);
  setup.trailing.assign(16, 0);
  const std::vector<uint8_t> entry(data + 4, data + size);
  const auto run = morvik::testing::RunMethod([method] { return morvik::ExpandReduced(method); }, entry, setup);
  // Every bit pattern decodes; the last match (at most 385 bytes) may pass the size.
  if (run.result != morvik::kExtractOk) abort();
  if (run.output.size() > static_cast<size_t>(setup.uncompressedSize) + 385) abort();
  // Reading codes through the bit cursor changes nothing an observer could see.
  morvik::g_legacyFastPathsOff = true;
  const auto plain = morvik::testing::RunMethod([method] { return morvik::ExpandReduced(method); }, entry, setup);
  morvik::g_legacyFastPathsOff = false;
  if (plain.result != run.result || plain.output != run.output || plain.crc != run.crc ||
      plain.bytesRead != run.bytesRead || plain.bitCount != run.bitCount || plain.inputExhausted != run.inputExhausted)
    abort();
  return 0;
}
