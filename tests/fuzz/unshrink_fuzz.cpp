// Unshrink on arbitrary bytes: never crash, hang or write outside the window, whatever prefix
// chains, control codes and free codes the stream names, and give what it gives with every code
// read through NeedBits. The whole input is the entry.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "decompress/methods.h"
#include "stream/bit_cursor.h"
#include "tests/support/method_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> entry(data, data + size);
  morvik::testing::MethodSetup setup;
  setup.trailing.assign(16, 0);
  const auto run = morvik::testing::RunMethod([] { return morvik::ExpandShrunk(); }, entry, setup);
  // Each 9-bit code yields at most one string, and no string is longer than the stack.
  if (run.output.size() > (size * 8 / 9 + 1) * 8193) abort();
  if (run.result != morvik::kExtractOk && run.result != morvik::kExtractBadData) abort();
  // Reading codes through the bit cursor changes nothing an observer could see.
  morvik::g_legacyFastPathsOff = true;
  const auto plain = morvik::testing::RunMethod([] { return morvik::ExpandShrunk(); }, entry, setup);
  morvik::g_legacyFastPathsOff = false;
  if (plain.result != run.result || plain.output != run.output || plain.crc != run.crc ||
      plain.bytesRead != run.bytesRead || plain.bitCount != run.bitCount || plain.inputExhausted != run.inputExhausted)
    abort();
  return 0;
}
