// Method 6 (Imploded): a sliding dictionary of 4 or 8 KiB whose match lengths, the high part of
// match distances and (optionally) literals are Shannon-Fano coded. The trees travel at the start
// of the entry's data as run-length lists of code lengths.
//
// Flag bit 1 chooses the 8 KiB dictionary (7 low distance bits instead of 6); flag bit 2 adds the
// literal tree, which raises the minimum match length from 2 to 3.
#include <string.h>

#include "decompress/decode_table.h"
#include "decompress/methods.h"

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

struct ImplodeLists {
  uint16_t lengthBases2[kTreeSymbols];  // two trees: symbol + 2
  uint16_t lengthBases3[kTreeSymbols];  // three trees: symbol + 3
  uint16_t extra[kTreeSymbols];         // symbol 63 of the length tree takes one more byte
  uint16_t distanceBases4K[kTreeSymbols];
  uint16_t distanceBases8K[kTreeSymbols];
};

constexpr ImplodeLists MakeLists() {
  ImplodeLists l{};
  for (unsigned s = 0; s < kTreeSymbols; ++s) {
    l.lengthBases2[s] = static_cast<uint16_t>(s + 2);
    l.lengthBases3[s] = static_cast<uint16_t>(s + 3);
    l.extra[s] = s == kTreeSymbols - 1 ? 8 : 0;
    l.distanceBases4K[s] = static_cast<uint16_t>(1 + 64 * s);
    l.distanceBases8K[s] = static_cast<uint16_t>(1 + 128 * s);
  }
  return l;
}

constexpr ImplodeLists kLists = MakeLists();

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
ExtractResult ReadTree(uint16_t* lengths, unsigned n, const uint16_t* bases, DecodeEntry** table,
                       unsigned* lookupBits) {
  if (ReadImplodeTree(lengths, n) != kExtractOk) return kExtractBadData;
  const int built =
      BuildDecodeTable(lengths, n, bases ? 0 : n, bases, bases ? kLists.extra : nullptr, table, lookupBits);
  if (built == kBuildComplete) return kExtractOk;
  if (built == kBuildIncomplete) FreeDecodeTable(*table);
  *table = nullptr;
  return kExtractBadData;
}

// Shannon-Fano codes are stored complemented: every lookup uses the inverted bits. Null when
// the pattern belongs to no code.
const DecodeEntry* DecodeComplemented(const DecodeEntry* table, unsigned rootBits) {
  ExtractState& s = g_extract;
  NeedBits(rootBits);
  const DecodeEntry* entry = &table[~s.bitBuffer & kBitMask[rootBits]];
  while (entry->op > kOpLiteral) {
    if (entry->op == kOpInvalid) return nullptr;
    DropBits(entry->bits);
    const unsigned subBits = entry->op - kOpLiteral;
    NeedBits(subBits);
    entry = &entry->subTable[~s.bitBuffer & kBitMask[subBits]];
  }
  DropBits(entry->bits);
  return entry;
}

struct ImplodeTrees {
  DecodeEntry* literal = nullptr;
  DecodeEntry* length = nullptr;
  DecodeEntry* distance = nullptr;
  unsigned literalBits = kLiteralLookupBits;
  unsigned lengthBits = kLengthLookupBits;
  unsigned distanceBits = 7;
};

struct ExplodeOutput {
  uint8_t* window;
  uint32_t pos = 0;
  bool fresh = true;  // nothing flushed yet: what lies behind pos is before the entry's start

  // Flushes when the window is full; false when the write failed.
  bool Advance(uint32_t n) {
    pos += n;
    if (pos < kWindowSize) return true;
    pos = 0;
    fresh = false;
    return FlushWindow(kWindowSize);
  }

  // Copies `length` bytes from `source` on, in at most three chunks, split where either position
  // reaches the window's end. Before the first flush a source at or behind pos lies before the
  // entry's first byte and reads as zeros.
  bool Copy(uint32_t source, int32_t length) {
    while (length > 0) {
      source &= kWindowSize - 1;
      uint32_t chunk = kWindowSize - (source > pos ? source : pos);
      if (chunk > static_cast<uint32_t>(length)) chunk = static_cast<uint32_t>(length);
      length -= static_cast<int32_t>(chunk);
      if (fresh && source >= pos) {
        memset(window + pos, 0, chunk);
      } else if (static_cast<int32_t>(pos) - static_cast<int32_t>(source) >= static_cast<int32_t>(chunk)) {
        memcpy(window + pos, window + source, chunk);
      } else {
        // Overlap: bytes written by this match are read again, so copy strictly in order.
        for (uint32_t i = 0; i < chunk; ++i) window[pos + i] = window[source + i];
      }
      source += chunk;
      if (!Advance(chunk)) return false;
    }
    return true;
  }
};

// The stream: a 1 bit and a literal (tree-coded, or 8 raw bits), or a 0 bit and a match: the
// low distance bits raw, the high ones from the distance tree, then the length from the length
// tree, where symbol 63 adds one more raw byte.
ExtractResult DecodeImplodedData(const ImplodeTrees& trees, bool literalTree, bool eightK) {
  ExtractState& s = g_extract;
  const unsigned lowBits = eightK ? 7 : 6;
  ExplodeOutput out{s.window};
  int32_t remaining = s.uncompressedSize;
  s.bitBuffer = 0;
  s.bitCount = 0;

  while (remaining > 0 && !s.abortRequested && !s.inputExhausted) {
    if (TakeBits(1)) {
      uint8_t byte;
      if (literalTree) {
        const DecodeEntry* e = DecodeComplemented(trees.literal, trees.literalBits);
        if (!e) return kExtractBadData;
        byte = static_cast<uint8_t>(e->value);
      } else {
        byte = static_cast<uint8_t>(TakeBits(8));
      }
      --remaining;
      out.window[out.pos] = byte;
      if (!out.Advance(1)) return kExtractWriteError;
      continue;
    }
    const unsigned low = TakeBits(lowBits);
    const DecodeEntry* d = DecodeComplemented(trees.distance, trees.distanceBits);
    if (!d) return kExtractBadData;
    const DecodeEntry* l = DecodeComplemented(trees.length, trees.lengthBits);
    if (!l) return kExtractBadData;
    int32_t length = l->value;
    if (l->op != 0) length += static_cast<int32_t>(TakeBits(l->op));
    remaining -= length;
    // The last match is copied in full even past the expected size; the CRC tells.
    if (!out.Copy((out.pos - low - d->value) & 0xFFFF, length)) return kExtractWriteError;
  }

  if (s.abortRequested) return kExtractAborted;
  if (!FlushWindow(out.pos)) return kExtractWriteError;
  return s.inputExhausted ? kExtractReadError : kExtractOk;
}

}  // namespace

ExtractResult ExpandImploded() {
  ExtractState& s = g_extract;
  const bool eightK = (s.entryFlags & kFlagEightK) != 0;
  const bool literalTree = (s.entryFlags & kFlagLiteralTree) != 0;
  ResetInput();

  ImplodeTrees trees;
  trees.distanceBits = s.compressedSize > kWideDistanceThreshold ? 8 : 7;
  uint16_t lengths[kLiteralSymbols];
  ExtractResult result = kExtractOk;
  // The trees come first, byte-aligned, in this order: literal (if any), length, distance.
  if (literalTree) result = ReadTree(lengths, kLiteralSymbols, nullptr, &trees.literal, &trees.literalBits);
  if (result == kExtractOk) {
    result = ReadTree(lengths, kTreeSymbols, literalTree ? kLists.lengthBases3 : kLists.lengthBases2, &trees.length,
                      &trees.lengthBits);
  }
  if (result == kExtractOk) {
    result = ReadTree(lengths, kTreeSymbols, eightK ? kLists.distanceBases8K : kLists.distanceBases4K, &trees.distance,
                      &trees.distanceBits);
  }
  if (result == kExtractOk) result = DecodeImplodedData(trees, literalTree, eightK);

  FreeDecodeTable(trees.distance);
  FreeDecodeTable(trees.length);
  FreeDecodeTable(trees.literal);
  return result;
}

}  // namespace morvik
