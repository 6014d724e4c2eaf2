// Runs one decompressor over bytes in memory, exactly as the entry extractor would set it up:
// the archive and output are anonymous in-memory files, the window is fresh and zeroed.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "stream/extract_state.h"

namespace morvik::testing {

struct MethodRun {
  int result = 0;
  std::vector<uint8_t> output;  // every byte the method flushed
  uint32_t crc = 0;             // the CRC-32 of the flushed bytes (complemented, as stored in ZIP)
  bool inputExhausted = false;
  int32_t bytesRead = 0;
  uint32_t bitCount = 0;  // bits left in the bit buffer when the method returned
};

struct MethodSetup {
  int32_t compressedSize = -1;  // -1: the size of the data
  int32_t uncompressedSize = 0;
  uint16_t flags = 0;
  std::vector<uint8_t> trailing;  // bytes behind the entry's data in the "archive"
  bool failWrites = false;        // the output refuses every write
};

MethodRun RunMethod(const std::function<ExtractResult()>& method, const std::vector<uint8_t>& data,
                    const MethodSetup& setup = MethodSetup());

}  // namespace morvik::testing
