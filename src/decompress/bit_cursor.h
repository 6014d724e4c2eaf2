// Reading bits straight from InputBuffer by position, for decoders that read every field as
// NeedBits(n) then DropBits(n). For them the input state after any field is fixed by the bits
// taken: NeedBits has fetched exactly the bytes that hold them, so InputPos is the taken bits
// rounded up to bytes and BitBuffer holds the rest of the last byte fetched. A cursor reads
// fields with word loads while they lie within the bytes already in InputBuffer, and writes the
// state back as NeedBits/DropBits would have left it; the field that needs a refill is read the
// usual way, so refills (progress, abort polls, the end-of-data rule) stay where they were.
#pragma once

#include <stdint.h>
#include <string.h>

#include "zip/extract_state.h"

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
// Tests: every field read the usual way, as before cursors (the reference they are held to).
inline bool g_bitCursorOff = false;
#else
constexpr bool g_bitCursorOff = false;
#endif

struct TBitCursor {
  uint32_t pos = 0;    // bit position in InputBuffer of the next bit to take
  uint32_t limit = 0;  // bits of input in InputBuffer: 8 * (InputLast + 1)

  // Takes the state over; false when the bits held do not come from the byte before InputPos
  // (the end-of-data filler has just restarted the buffer): read the next field the usual way.
  bool Begin() {
    const TExtractState& s = g_extract;
    if (!kLegacyFastPaths || g_bitCursorOff || s.BitCount > 7 || s.BitCount > 8 * s.InputPos || s.InputLast < 0)
      return false;
    pos = 8u * static_cast<uint32_t>(s.InputPos) - s.BitCount;
    limit = 8u * static_cast<uint32_t>(s.InputLast + 1);
    return true;
  }
  // Whether the next `n` bits are all in InputBuffer already.
  bool Holds(unsigned n) const { return pos + n <= limit; }
  // At least 57 bits from pos on; only those up to limit are input.
  uint64_t Peek() const {
    uint64_t word;
    memcpy(&word, g_extract.InputBuffer + (pos >> 3), sizeof word);
    return word >> (pos & 7);
  }
  void Skip(unsigned n) { pos += n; }
  // The state NeedBits/DropBits would have left.
  void End() const {
    TExtractState& s = g_extract;
    const uint32_t fetched = (pos + 7) >> 3;
    const unsigned held = 8 * fetched - pos;
    s.InputPos = static_cast<int16_t>(fetched);
    s.BitCount = static_cast<uint8_t>(held);
    s.BitBuffer = held ? static_cast<uint32_t>(s.InputBuffer[fetched - 1] >> (8 - held)) : 0;
  }
};

}  // namespace morvik
