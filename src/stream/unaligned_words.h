// Eight-byte loads and stores at any address, for the decoders' word copies. memcpy of a fixed
// size compiles to one move where the processor allows unaligned access, and stays defined
// behaviour where the address is not aligned.
#pragma once

#include <stdint.h>
#include <string.h>

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) { memcpy(p, &v, sizeof v); }
