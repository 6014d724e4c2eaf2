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

// Sixteen bytes, all read before any is written: one vector move each way where the processor
// has them.
inline void Copy16(uint8_t* to, const uint8_t* from) {
  uint8_t piece[16];
  memcpy(piece, from, sizeof piece);
  memcpy(to, piece, sizeof piece);
}
