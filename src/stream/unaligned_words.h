// Eight-byte loads and stores at any address, and 16-byte copies, for the decoders' match copies.
// memcpy of a fixed size compiles to one move where the processor allows unaligned access, and
// stays defined behaviour where the address is not aligned.
#pragma once

#include <stdint.h>
#include <string.h>

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) { memcpy(p, &v, sizeof v); }

// Sixteen bytes: one vector move each way where the processor has them (SSE2), else two words.
// `from` lies 16 bytes or more before `to`, or anywhere after the 16 bytes written.
inline void Copy16(uint8_t* to, const uint8_t* from) {
#if defined(__SSE2__)
  uint8_t piece[16];
  memcpy(piece, from, sizeof piece);
  memcpy(to, piece, sizeof piece);
#else
  Store64(to, Load64(from));
  Store64(to + 8, Load64(from + 8));
#endif
}
