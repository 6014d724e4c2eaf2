/*
 * Produces bytes from a seed by wrapping 32-bit arithmetic or raw std::mt19937 output, whose
 * sequence the standard fixes, so a seed gives the same bytes with every library. The generators
 * share no state.
 */
#include "tests/support/sample_data.h"

#include <random>

namespace morvik::testing {

// Of every 97 positions, 60 take text and 37 random bytes. The phrase is 26 long and indexed by
// position, so the second run, at i = 97, starts at character 19 instead of 0.
std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Mostly text-like with repeats, so Deflate has something to find.
    b[i] = static_cast<uint8_t>((i % 97 < 60) ? "the quick brown fox jumps "[i % 26] : (x >> 16));
  }
  return b;
}

std::vector<uint8_t> ExecutableLikeBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  uint32_t counter = 0x401000;
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(counter >> (8 * b)));
        counter += 4 + rng() % 16;
        break;
      case 1: out.insert(out.end(), {0x55, 0x8B, 0xEC, 0x83, 0xEC, static_cast<uint8_t>(rng() % 64)}); break;
      case 2: out.insert(out.end(), 1 + rng() % 24, 0); break;
      default: out.push_back(static_cast<uint8_t>(rng()));
    }
  }
  // The last round may overshoot; the surplus is cut.
  out.resize(size);
  return out;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace morvik::testing
