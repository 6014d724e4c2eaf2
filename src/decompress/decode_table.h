// Multi-level lookup tables for prefix codes read least-significant bit first, shared by the
// Deflate and Implode decoders.
#pragma once

#include <stdint.h>

namespace morvik {

struct TDecodeEntry {
  uint8_t Op;     // 0..14 extra bits of a based symbol, 15 end of block, 16 literal, 17..32 link, 99 invalid
  uint8_t Bits;   // bits to drop when this entry is used
  uint16_t Value; // symbol, or base of a length/distance
  TDecodeEntry* SubTable;  // link entries: where the code continues
};

constexpr uint8_t OpEndOfBlock = 15;
constexpr uint8_t OpLiteral = 16;
constexpr uint8_t OpInvalid = 99;

enum BuildResult : int { kBuildComplete = 0, kBuildIncomplete = 1, kBuildInvalid = 2, kBuildNoMemory = 3 };

// Builds tables for `count` code lengths (0..16). Symbols below simpleCount are simple; the
// others take Value from bases[] and Op from extraBits[] (indexed by symbol - simpleCount).
// *lookupBits is the requested root width in, the width actually used out.
int BuildDecodeTable(const uint16_t* lengths, unsigned count, unsigned simpleCount, const uint16_t* bases,
                     const uint16_t* extraBits, TDecodeEntry** table, unsigned* lookupBits);
// Releases every table of one build; null does nothing.
void FreeDecodeTable(TDecodeEntry* table);

}  // namespace morvik
