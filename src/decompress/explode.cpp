// Method 6 (Imploded): a sliding dictionary of 4 or 8 KiB whose match lengths, the high part of
// match distances and (optionally) literals are Shannon-Fano coded. The trees travel at the start
// of the entry's data as run-length lists of code lengths.
//
// Flag bit 1 chooses the 8 KiB dictionary (7 low distance bits instead of 6); flag bit 2 adds the
// literal tree, which raises the minimum match length from 2 to 3.
#include <string.h>

#include "decompress/code_lookup.h"
#include "decompress/decode_table.h"
#include "decompress/methods.h"
#include "decompress/window_copy.h"

namespace morvik {
namespace {

constexpr uint16_t kFlagEightK = 0x0002;
constexpr uint16_t kFlagLiteralTree = 0x0004;

constexpr unsigned kLiteralSymbols = 256;
constexpr unsigned kTreeSymbols = 64;  // length and distance trees
constexpr unsigned kLiteralLookupBits = 9;
constexpr unsigned kLengthLookupBits = 7;
// Entries that large were written with long distance codes; a wider root saves sub-table steps.
constexpr int32_t kWideDistanceThreshold = 200000;

// The bases and extra bits of the entry's length and distance trees, on the stack of the entry:
// as code, filling them costs the stub less than constants for every kind of entry.
struct ImplodeLists {
  uint16_t lengthBases[kTreeSymbols];    // symbol + 2, or + 3 with a literal tree
  uint16_t extra[kTreeSymbols];          // symbol 63 of the length tree takes one more byte
  uint16_t distanceBases[kTreeSymbols];  // 1 + the symbol times 64 (4 KiB dictionary) or 128 (8 KiB)
};

void FillLists(ImplodeLists& l, bool literalTree, bool eightK) {
  for (unsigned s = 0; s < kTreeSymbols; ++s) {
    l.lengthBases[s] = static_cast<uint16_t>(s + (literalTree ? 3 : 2));
    l.extra[s] = s == kTreeSymbols - 1 ? 8 : 0;
    l.distanceBases[s] = static_cast<uint16_t>(1 + (s << (eightK ? 7 : 6)));
  }
}

// A tree description is a count byte B, then B + 1 bytes, each (run - 1) << 4 | (length - 1):
// up to 16 symbols of one length, 1..16 bits. It must give exactly one length per symbol.
ExtractResult ReadImplodeTree(uint16_t* lengths, unsigned n) {
  const unsigned bytes = ReadInputByte() + 1u;
  unsigned filled = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    const uint8_t b = ReadInputByte();
    const unsigned length = (b & 0x0F) + 1u;
    const unsigned run = (b >> 4) + 1u;
    if (filled + run > n) return kExtractBadData;
    for (unsigned k = 0; k < run; ++k) lengths[filled++] = static_cast<uint16_t>(length);
  }
  return filled == n ? kExtractOk : kExtractBadData;
}

// Reads one tree and builds its table. Only a complete code is accepted: a Shannon-Fano tree has
// no spare patterns, so an incomplete one is damage like an over-subscribed one.
ExtractResult ReadTree(uint16_t* lengths, unsigned n, const uint16_t* bases, const uint16_t* extra, DecodeEntry** table,
                       unsigned* lookupBits) {
  if (ReadImplodeTree(lengths, n) != kExtractOk) return kExtractBadData;
  const int built = BuildDecodeTable(lengths, n, bases ? 0 : n, bases, extra, table, lookupBits);
  if (built == kBuildComplete) return kExtractOk;
  if (built == kBuildIncomplete) FreeDecodeTable(*table);
  *table = nullptr;
  return kExtractBadData;
}

struct ImplodeTrees {
  DecodeEntry* literal = nullptr;
  DecodeEntry* length = nullptr;
  DecodeEntry* distance = nullptr;
  unsigned literalBits = kLiteralLookupBits;
  unsigned lengthBits = kLengthLookupBits;
  unsigned distanceBits = 7;
};

// A literal follows a 1 bit: tree-coded when the entry has a literal tree, else 8 raw bits.
// Null when the bits belong to no code.
const DecodeEntry* ReadLiteral(const ImplodeTrees& trees, bool literalTree, uint8_t& byte) {
  static const DecodeEntry kRawByte{};
  if (!literalTree) {
    byte = static_cast<uint8_t>(TakeBits(8));
    return &kRawByte;
  }
  const DecodeEntry* e = DecodeCode(trees.literal, trees.literalBits, kComplementedCodes);
  if (e) byte = static_cast<uint8_t>(e->value);
  return e;
}

struct ImplodedMatch {
  uint32_t distance;
  uint32_t length;
};

// A match follows a 0 bit: the distance's low 6 bits (4 KiB dictionary) or 7 (8 KiB) raw, its
// high bits from the distance tree, then the length from the length tree, whose symbol 63 adds
// one more raw byte. False when the bits belong to no code.
bool ReadMatch(const ImplodeTrees& trees, unsigned lowBits, ImplodedMatch& match) {
  const unsigned low = TakeBits(lowBits);
  const DecodeEntry* d = DecodeCode(trees.distance, trees.distanceBits, kComplementedCodes);
  if (!d) return false;
  const DecodeEntry* l = DecodeCode(trees.length, trees.lengthBits, kComplementedCodes);
  if (!l) return false;
  match.distance = low + d->value;
  match.length = l->value;
  if (l->op != 0) match.length += TakeBits(l->op);
  return true;
}

// The stream after the trees: literals and matches, each behind its flag bit, until the entry's
// size is reached, the input runs out or the user aborts.
ExtractResult DecodeImplodedData(const ImplodeTrees& trees, bool literalTree, bool eightK) {
  ExtractState& s = State();
  const unsigned lowBits = eightK ? 7 : 6;
  CircularWindow out{s.window, kWindowSize};
  int32_t remaining = s.uncompressedSize;
  s.bitBuffer = 0;
  s.bitCount = 0;

  while (remaining > 0 && !s.abortRequested && !s.inputExhausted) {
    if (TakeBits(1)) {
      uint8_t byte = 0;
      if (!ReadLiteral(trees, literalTree, byte)) return kExtractBadData;
      --remaining;
      if (!out.Put(byte)) return kExtractWriteError;
      continue;
    }
    ImplodedMatch match;
    if (!ReadMatch(trees, lowBits, match)) return kExtractBadData;
    remaining -= static_cast<int32_t>(match.length);
    // The last match is copied in full even past the expected size; the CRC tells.
    if (!out.Copy((out.pos - match.distance) & 0xFFFF, match.length)) return kExtractWriteError;
  }

  if (s.abortRequested) return kExtractAborted;
  if (!FlushWindow(out.pos)) return kExtractWriteError;
  return s.inputExhausted ? kExtractReadError : kExtractOk;
}

}  // namespace

ExtractResult ExpandImploded() {
  ExtractState& s = State();
  const bool eightK = (s.entryFlags & kFlagEightK) != 0;
  const bool literalTree = (s.entryFlags & kFlagLiteralTree) != 0;
  ResetInput();
  ImplodeLists lists;
  FillLists(lists, literalTree, eightK);

  ImplodeTrees trees;
  trees.distanceBits = s.compressedSize > kWideDistanceThreshold ? 8 : 7;
  uint16_t lengths[kLiteralSymbols];
  ExtractResult result = kExtractOk;
  // The trees come first, byte-aligned, in this order: literal (if any), length, distance.
  if (literalTree) result = ReadTree(lengths, kLiteralSymbols, nullptr, nullptr, &trees.literal, &trees.literalBits);
  if (result == kExtractOk)
    result = ReadTree(lengths, kTreeSymbols, lists.lengthBases, lists.extra, &trees.length, &trees.lengthBits);
  if (result == kExtractOk)
    result = ReadTree(lengths, kTreeSymbols, lists.distanceBases, lists.extra, &trees.distance, &trees.distanceBits);
  if (result == kExtractOk) result = DecodeImplodedData(trees, literalTree, eightK);

  FreeDecodeTable(trees.distance);
  FreeDecodeTable(trees.length);
  FreeDecodeTable(trees.literal);
  return result;
}

}  // namespace morvik
