// Multi-level lookup tables for prefix codes read least-significant bit first, shared by the
// Deflate and Implode decoders.
//
// A decoder requests *lookupBits bits, indexes the root with them; while the entry's op exceeds
// 16 it is either kOpInvalid (no code has this pattern) or a link: drop bits, request op - 16 bits
// and index subTable with them. Finally it drops the leaf's bits.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace morvik {

struct DecodeEntry {
  uint8_t op;             // 0..14 extra bits of a based symbol, 15 end of block, 16 literal, 17..32 link, 99 invalid
  uint8_t bits;           // bits to drop when this entry is used
  uint16_t value;         // symbol, or base of a length/distance
  DecodeEntry* subTable;  // link entries: where the code continues
};

constexpr uint8_t kOpEndOfBlock = 15;
constexpr uint8_t kOpLiteral = 16;
constexpr uint8_t kOpInvalid = 99;

// What a table build gives. A decoder turns it into its own result where it fails: these are no
// extraction results.
enum BuildResult : int {
  kBuildComplete = 0,    // also an empty code (*table null) and a single 1-bit code
  kBuildIncomplete = 1,  // usable; spare patterns decode as kOpInvalid
  kBuildInvalid = 2,
  kBuildNoMemory = 3,
};

// Builds tables for `count` code lengths (0..16). Symbols below simpleCount are simple; the
// others take value from bases[] and op from extraBits[] (indexed by symbol - simpleCount).
// *lookupBits is the requested root width in, the width actually used out. After kBuildInvalid
// or kBuildNoMemory there is nothing to free; an over-subscribed code leaves *table as it was.
BuildResult BuildDecodeTable(const uint16_t* lengths, unsigned count, unsigned simpleCount, const uint16_t* bases,
                             const uint16_t* extraBits, DecodeEntry** table, unsigned* lookupBits);
#if MORVIK_HOST
// The tables BuildDecodeTable makes for a code, without their entries: the width of each table,
// and behind which entry of which table each sub-table hangs. Enough to walk a code through
// them with the same NeedBits and DropBits while its symbol is looked up elsewhere.
struct DecodeTableShape {
  static constexpr unsigned kMaxRootBits = 9;
  static constexpr unsigned kMaxTables = 320;
  static constexpr unsigned kMaxEntries = 2048;
  bool ready;                       // false: the code's shape is not here (see ShapeDecodeTable)
  uint8_t width[kMaxTables];        // table 0 is the root
  uint16_t start[kMaxTables];       // where each table's entries start in child[]
  uint16_t child[kMaxEntries + 4];  // the table behind each entry, 0 for none (a leaf); room to clear a word
};

// Gives what BuildDecodeTable would give for these lengths, and *lookupBits as it would set it,
// without building; for a complete code with a root of at most kMaxRootBits, also its shape
// (shape->ready; a shape with more tables or entries than fit is left unready).
BuildResult ShapeDecodeTable(const uint16_t* lengths, unsigned count, unsigned* lookupBits, DecodeTableShape* shape);
#endif

// Releases every table of one build; null does nothing.
void FreeDecodeTable(DecodeEntry* table);

// Each table of a build has a header entry directly in front of it (bits = the table's index
// width, value = its entry count, subTable = the next table of the same build), then 2^width
// entries. Several tables of a build may share one allocation.
inline unsigned DecodeTableWidth(const DecodeEntry* table) { return table[-1].bits; }
inline const DecodeEntry* NextDecodeTable(const DecodeEntry* table) { return table[-1].subTable; }

// Every byte with its bits in reverse order.
struct ByteReverseTable {
  uint8_t reversed[256];
  constexpr ByteReverseTable() : reversed() {
    for (unsigned b = 0; b < 256; ++b) {
      unsigned r = 0;
      for (unsigned i = 0; i < 8; ++i) r |= (b >> i & 1) << (7 - i);
      reversed[b] = static_cast<uint8_t>(r);
    }
  }
};
inline constexpr ByteReverseTable kByteReverse;

// The low `length` (at most 16) bits of `code` in reverse order: a canonical code (first bit
// highest) as the stream delivers it (first bit lowest).
inline unsigned ReverseCodeBits(unsigned code, unsigned length) {
  return (static_cast<unsigned>(kByteReverse.reversed[code & 0xFF]) << 8 | kByteReverse.reversed[code >> 8 & 0xFF]) >>
         (16 - length);
}

#if MORVIK_HOST
// Test hook: replaces malloc for table blocks (null restores it), to exercise allocation failure.
using DecodeTableAllocator = void* (*)(size_t count, size_t size);
void SetDecodeTableAllocator(DecodeTableAllocator allocator);
#endif

}  // namespace morvik
