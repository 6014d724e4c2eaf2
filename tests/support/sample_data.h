// Test inputs that compress like real files, made deterministically from a seed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace morvik::testing {

// Varied bytes that Deflate can still compress: text-like runs between random ones; no block
// of them repeats, so a misplaced one shows.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed = 1);

// Executable-like bytes: little-endian counters, opcode runs, zero padding, random bytes.
std::vector<uint8_t> ExecutableLikeBytes(size_t size, uint32_t seed);

// Incompressible bytes.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

}  // namespace morvik::testing
