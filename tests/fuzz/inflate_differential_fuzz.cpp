// The fast Inflate against the reference on arbitrary bytes: the first input byte picks the
// end-of-data filler and whether a data descriptor follows, the rest is the entry's data. Both
// must agree on result, output, CRC, the input left behind and every refill; any difference aborts.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "tests/support/perf_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvik;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::vector<uint8_t> stream(data + 1, data + size);
  testing::MethodSetup setup;
  if (control & 1) {
    setup.compressedSize = 0x7FFFFF9B;  // sizes left to a data descriptor
    setup.trailing = std::vector<uint8_t>{0x50, 0x4B, 0x07, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  }
  const uint8_t filler = static_cast<uint8_t>(control & 0xF0);
  const char* difference = testing::CompareWithReference(stream, setup, -1, filler);
  if (*difference) {
    fprintf(stderr, "fast and reference Inflate differ in %s\n", difference);
    abort();
  }
  return 0;
}
