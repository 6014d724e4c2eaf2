// Reading bits straight from inputBuffer by position, for decoders that read every field as
// NeedBits(n) then DropBits(n). For them the input state after any field is fixed by the bits
// taken: NeedBits has fetched exactly the bytes that hold them, so inputPos is the taken bits
// rounded up to bytes and bitBuffer holds the rest of the last byte fetched. A cursor reads
// fields with word loads while they lie within the bytes already in inputBuffer, and writes the
// state back as NeedBits/DropBits would have left it; the field that needs a refill is read the
// usual way, so refills (progress, abort polls, the end-of-data rule) stay where they were.
#pragma once

#include <stdint.h>
#include <string.h>

#include "stream/extract_state.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word loads assume a little-endian machine"
#endif

namespace morvik {

// The i686 stub pays for every byte, and Shrink and Reduce are rare in what it installs: there
// these decoders keep their plain paths (the same results: tests hold both ways to each other).
#if defined(MORVIK_WIN32) && defined(__i386__)
constexpr bool kLegacyFastPaths = false;
#else
constexpr bool kLegacyFastPaths = true;
#endif

#if MORVIK_HOST
// Tests: Shrink and Reduce decoded as on the i686 stub, every field read the usual way (the
// reference the fast paths are held to).
inline bool g_legacyFastPathsOff = false;
#else
constexpr bool g_legacyFastPathsOff = false;
#endif

struct BitCursor {
  uint32_t pos = 0;    // bit position in inputBuffer of the next bit to take
  uint32_t limit = 0;  // bits of input in inputBuffer: 8 * (inputLast + 1)

  // Takes the state over; false when the bits held do not come from the byte before inputPos
  // (the end-of-data filler has just restarted the buffer): read the next field the usual way.
  bool Begin() {
    const ExtractState& s = State();
    if (!kLegacyFastPaths || g_legacyFastPathsOff || s.bitCount > 7 || s.bitCount > 8 * s.inputPos || s.inputLast < 0)
      return false;
    pos = 8u * static_cast<uint32_t>(s.inputPos) - s.bitCount;
    limit = 8u * static_cast<uint32_t>(s.inputLast + 1);
    return true;
  }
  // Whether the next `n` bits are all in inputBuffer already.
  bool Holds(unsigned n) const { return pos + n <= limit; }
  // At least 57 bits from pos on; only those up to limit are input.
  uint64_t Peek() const {
    uint64_t word;
    memcpy(&word, g_extract.inputBuffer + (pos >> 3), sizeof word);
    return word >> (pos & 7);
  }
  void Skip(unsigned n) { pos += n; }
  // The state NeedBits/DropBits would have left.
  void End() const {
    ExtractState& s = State();
    const uint32_t fetched = (pos + 7) >> 3;
    const unsigned held = 8 * fetched - pos;
    s.inputPos = static_cast<int16_t>(fetched);
    s.bitCount = static_cast<uint8_t>(held);
    s.bitBuffer = held ? static_cast<uint32_t>(s.inputBuffer[fetched - 1] >> (8 - held)) : 0;
  }
};

}  // namespace morvik
