// Inflate (ZIP method 8): decodes a raw Deflate stream (RFC 1951) block by block into the
// circular output window (kInflateWindowSize: 32 KiB, or 64 KiB where speed is measured), which
// is flushed whenever it is full and once at the end.
// Compressed blocks run through the fast loop (inflate_fast.cpp) wherever it is safe; the
// per-symbol path below decodes the rest, and alone it is the reference the tests hold the fast
// loop to (ExpandDeflatedReference).
#include <string.h>

#include "decompress/code_lookup.h"
#include "decompress/decode_table.h"
#include "decompress/inflate_fast.h"
#include "decompress/inflate_reference.h"
#include "decompress/methods.h"

namespace morvik {
namespace {

// Requested root widths: a trade of table size against second-level lookups.
constexpr unsigned LiteralLookupBits = 9;
constexpr unsigned DistanceLookupBits = 6;
constexpr unsigned kCodeLengthLookupBits = 7;
constexpr unsigned kFixedLiteralLookupBits = 7;
constexpr unsigned kFixedDistanceLookupBits = 5;

constexpr unsigned kFirstLengthSymbol = 257;
constexpr unsigned kFixedLiteralCodes = 288;
constexpr unsigned kFixedDistanceCodes = 30;
constexpr unsigned kCodeLengthCodes = 19;
constexpr unsigned kMaxLengthCodes = 288 + 32;

// The flat tables of the current dynamic block, and those of the fixed codes, derived once.
FastCodes g_blockCodes;
FastCodes g_fixedCodes;
bool g_fixedCodesReady = false;

#if MORVIK_HOST
bool g_perSymbolOnly = false;  // ExpandDeflatedReference: the fast loop left out
#else
// The stub decodes symbol by symbol: the fast loop and its flat tables are 3 KiB, a tenth of its
// code, for speed an installer's disk writes do not let it use.
constexpr bool g_perSymbolOnly = true;
#endif

// RFC 1951 3.2.7: the order in which a dynamic header sends the code-length code's lengths.
const uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// RFC 1951 3.2.5: the base and extra bits of each length symbol (257..287) and distance symbol
// (0..31). Symbols 286, 287, 30 and 31 may have codes but never occur in valid data.
struct DeflateLists {
  uint16_t lengthBases[31];
  uint16_t lengthExtraBits[31];
  uint16_t distanceBases[32];
  uint16_t distanceExtraBits[32];
};

// Filled as each entry starts: as code, this arithmetic costs the stub less than its 256 bytes of
// constants.
DeflateLists g_lists;

// Reached through a register, as State(): one relocation per function instead of one per list.
DeflateLists& Lists() { return ThroughRegister(&g_lists); }

// From the first base on, every symbol adds 2^extra to the next one's base; the extra bits grow
// by one every `group` symbols after the first 2 * group, which take none.
__attribute__((noinline)) void FillBases(uint16_t* bases, uint16_t* extraBits, unsigned count, unsigned base,
                                         unsigned group) {
  for (unsigned i = 0; i < count; ++i) {
    const unsigned extra = i < 2 * group ? 0 : i / group - 1;
    bases[i] = static_cast<uint16_t>(base);
    extraBits[i] = static_cast<uint16_t>(extra);
    base += 1u << extra;
  }
}

void FillLists() {
  DeflateLists& l = Lists();
  FillBases(l.lengthBases, l.lengthExtraBits, 28, 3, 4);
  l.lengthBases[28] = 258;  // symbol 285: not 227 + 32, and no extra bits
  l.lengthExtraBits[28] = 0;
  FillBases(l.distanceBases, l.distanceExtraBits, 30, 1, 2);
  for (unsigned i = 0; i < 2; ++i) {  // the symbols valid data never has
    l.lengthBases[29 + i] = 0;
    l.lengthExtraBits[29 + i] = kOpInvalid;
    l.distanceBases[30 + i] = 0;
    l.distanceExtraBits[30 + i] = kOpInvalid;
  }
}

// The window is written out only when full, so output goes to the file in pieces of its size.
bool FlushIfFull() {
  ExtractState& s = State();
  if (s.windowPos != kInflateWindowSize) return true;
  if (!FlushWindow(kInflateWindowSize)) return false;
  s.windowPos = 0;
  return true;
}

// A match copies `length` bytes from `source` in the circular window. It is split where either
// position reaches the window's end; a chunk whose source lies at least a chunk behind its
// destination moves as one block, any other goes byte by byte in ascending order, so that a
// match overlapping its own output repeats the recent bytes (RFC 1951 3.2.3).
ExtractResult CopyMatch(unsigned length, unsigned source) {
  ExtractState& s = State();
  uint8_t* window = s.window;
  while (length > 0) {
    source &= kInflateWindowSize - 1;
    const unsigned pos = s.windowPos;
    unsigned chunk = kInflateWindowSize - (source > pos ? source : pos);
    if (chunk > length) chunk = length;
    length -= chunk;
    if (static_cast<int>(pos) - static_cast<int>(source) >= static_cast<int>(chunk)) {
      memcpy(window + pos, window + source, chunk);
    } else {
      for (unsigned n = 0; n < chunk; ++n) window[pos + n] = window[source + n];
    }
    s.windowPos = pos + chunk;
    source += chunk;
    if (!FlushIfFull()) return kExtractWriteError;
  }
  return kExtractOk;
}

#if MORVIK_HOST
// Where speed is measured, a dynamic block's literal/length code is read symbol by symbol through
// its flat tables and the shape of the tables BuildDecodeTable would make, at a fraction of the
// cost of making them: the per-symbol path decodes only the few symbols the fast loop hands
// over (at refills and window ends) in a block.
DecodeTableShape g_literalShape;

// The symbol of a literal/length code as DecodeCode reads it through the tables of the block's
// code: the same NeedBits and DropBits (so refills, and what is left in the input, are the
// same), the symbol itself looked up in the flat tables. Null where DecodeCode finds none.
const DecodeEntry* DecodeLiteralByShape(const FastCodes& fast, const DecodeTableShape& shape, DecodeEntry* symbol) {
  ExtractState& s = State();
  unsigned table = 0;
  unsigned width = shape.width[0];
  unsigned dropped = 0;  // bits of the code taken at links
  NeedBits(width);
  unsigned index = s.bitBuffer & BitMask(width);
  uint32_t code = index;  // the code's bits read so far, at least as many as it has at the end
  while (const unsigned next = shape.child[shape.start[table] + index]) {
    DropBits(width);
    dropped += width;
    table = next;
    width = shape.width[next];
    NeedBits(width);
    index = s.bitBuffer & BitMask(width);
    code |= index << dropped;
  }
  unsigned codeLength = 0;
  if (!FlatLiteralSymbol(fast, code, symbol, &codeLength)) return nullptr;
  DropBits(codeLength - dropped);
  return symbol;
}
#endif

// The symbol loop of fixed and dynamic blocks (RFC 1951 3.2.5): literals, matches of a length
// and a distance, until end of block. Abort and end of input are noticed before each symbol;
// both change only in refills, which the fast loop never makes, so it need not test them.
// `literals` null: the code is read through the flat tables and g_literalShape.
ExtractResult DecodeCompressedData(const DecodeEntry* literals, const DecodeEntry* distances, unsigned literalBits,
                                   unsigned distanceBits, const FastCodes* fast) {
  ExtractState& s = State();
  while (!s.abortRequested && !s.inputExhausted) {
    if (fast && DecodeFast(*fast) == FastStop::kEndOfBlock) return kExtractOk;
#if MORVIK_HOST
    DecodeEntry symbol;
    const DecodeEntry* entry = literals ? DecodeCode(literals, literalBits, kPlainCodes)
                                        : DecodeLiteralByShape(*fast, g_literalShape, &symbol);
#else
    const DecodeEntry* entry = DecodeCode(literals, literalBits, kPlainCodes);
#endif
    if (!entry) return kExtractBadData;
    if (entry->op == kOpLiteral) {
      s.window[s.windowPos++] = static_cast<uint8_t>(entry->value);
      if (!FlushIfFull()) return kExtractWriteError;
      continue;
    }
    if (entry->op == kOpEndOfBlock) return kExtractOk;

    const unsigned length = entry->value + TakeBits(entry->op);
    if (!distances) return kExtractBadData;  // a length with no distance code to follow it
    entry = DecodeCode(distances, distanceBits, kPlainCodes);
    if (!entry) return kExtractBadData;
    // A distance past the first byte wraps into the zero-filled window (CopyMatch keeps the
    // source inside it).
    const unsigned source = s.windowPos - entry->value - TakeBits(entry->op);
    const ExtractResult copied = CopyMatch(length, source);
    if (copied != kExtractOk) return copied;
  }
  return s.abortRequested ? kExtractAborted : kExtractReadError;
}

// Block type 0 (RFC 1951 3.2.4): from the next byte boundary, LEN, its complement NLEN, then
// LEN raw bytes. Whole bytes already in the bit buffer are used first.
ExtractResult CopyStoredBlock() {
  ExtractState& s = State();
  DropBits(s.bitCount & 7);
  unsigned length = TakeBits(16);
  NeedBits(16);
  if (length != (~s.bitBuffer & 0xFFFF)) return kExtractBadData;
  DropBits(16);
  const uint8_t* straight = nullptr;  // where the last refill straight to the window put its bytes
  while (length > 0 && !s.abortRequested && !s.inputExhausted) {
    // A whole refill for this block, with more of it to come, goes from the read-ahead straight
    // to the window. The refill after the last such one goes through inputBuffer, which then
    // gets what it would hold had every refill gone through it.
    const bool whole = length > kInputBufferSize && s.windowPos <= kInflateWindowSize - kInputBufferSize;
    bool refilled = false;
    if (s.bitCount == 0 && s.inputPos > s.inputLast && (whole || straight) && !g_perSymbolOnly) {
      uint8_t* const to = whole ? s.window + s.windowPos : nullptr;
      if (FillInputStraight(to, straight)) {
        straight = to;
        s.windowPos += kInputBufferSize;
        length -= kInputBufferSize;
        if (!FlushIfFull()) return kExtractWriteError;
        continue;
      }
      // Refilled into inputBuffer as NeedBits below would have: one byte comes from there.
      straight = nullptr;
      refilled = true;
    }
    if (s.bitCount == 0 && s.inputPos <= s.inputLast && !refilled) {
      // Bytes already in the input buffer: no refill can happen while they are copied, so the
      // abort and end-of-input tests between them could not change; move them as one block.
      unsigned chunk = static_cast<unsigned>(s.inputLast - s.inputPos + 1);
      if (chunk > length) chunk = length;
      if (chunk > kInflateWindowSize - s.windowPos) chunk = kInflateWindowSize - s.windowPos;
      memcpy(s.window + s.windowPos, s.inputBuffer + s.inputPos, chunk);
      s.inputPos = static_cast<int16_t>(s.inputPos + chunk);
      s.windowPos += chunk;
      length -= chunk;
      if (!FlushIfFull()) return kExtractWriteError;
      continue;
    }
    --length;
    NeedBits(8);
    s.window[s.windowPos++] = static_cast<uint8_t>(s.bitBuffer);
    if (!FlushIfFull()) return kExtractWriteError;
    DropBits(8);
  }
  if (straight) memcpy(s.inputBuffer, straight, kInputBufferSize);  // only after an abort
  if (s.abortRequested) return kExtractAborted;
  return s.inputExhausted ? kExtractReadError : kExtractOk;
}

// The fixed codes' tables, built at the first fixed block and kept for the rest of the run.
DecodeEntry* g_fixedLiterals = nullptr;
DecodeEntry* g_fixedDistances = nullptr;
// Their roots are as wide as asked: the builder narrows a root only to the longest code and
// widens it only to the shortest, 7..9 bits for literals/lengths and 5 for distances.
static_assert(kFixedLiteralLookupBits >= 7 && kFixedLiteralLookupBits <= 9 && kFixedDistanceLookupBits == 5,
              "fixed roots the builder keeps");

// What a fixed block reports when its literal/length table cannot be built. The fixed code is
// complete, so only memory can run out, and that is reported as a read error: the result a
// block has always given there (the table builder's "no memory" and the read error once shared
// a number). Kept on purpose; the other build results cannot occur for this code.
ExtractResult FixedLiteralBuildFailure(BuildResult build) {
  return build == kBuildNoMemory ? kExtractReadError : kExtractBadData;
}

// Builds the fixed codes' tables; a failure (only for lack of memory) leaves none built and gives
// the result a build in every block gave.
ExtractResult BuildFixedTables() {
  uint16_t lengths[kFixedLiteralCodes];
  unsigned symbol = 0;
  for (; symbol < kFixedLiteralCodes; ++symbol)
    lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
  DecodeEntry* literals = nullptr;
  unsigned literalBits = kFixedLiteralLookupBits;
  const DeflateLists& l = Lists();
  const BuildResult literalBuild = BuildDecodeTable(lengths, kFixedLiteralCodes, kFirstLengthSymbol, l.lengthBases,
                                                    l.lengthExtraBits, &literals, &literalBits);
  if (literalBuild != kBuildComplete) {  // only for lack of memory
    FreeDecodeTable(literals);
    return FixedLiteralBuildFailure(literalBuild);
  }

  // 30 codes of 5 bits leave two patterns spare: an incomplete code is expected here.
  for (symbol = 0; symbol < kFixedDistanceCodes; ++symbol) lengths[symbol] = 5;
  DecodeEntry* distances = nullptr;
  unsigned distanceBits = kFixedDistanceLookupBits;
  if (BuildDecodeTable(lengths, kFixedDistanceCodes, 0, l.distanceBases, l.distanceExtraBits, &distances,
                       &distanceBits) >= kBuildInvalid) {
    FreeDecodeTable(literals);
    return kExtractBadData;
  }
  g_fixedLiterals = literals;
  g_fixedDistances = distances;
  return kExtractOk;
}

// Block type 1 (RFC 1951 3.2.6): the fixed codes.
ExtractResult DecodeFixedBlock() {
  if (!g_fixedLiterals) {
    const ExtractResult built = BuildFixedTables();
    if (built != kExtractOk) return built;
  }
  // Their flat tables are derived at the first fixed block the fast loop decodes (never in the
  // stub). The fixed roots fit the flat tables, so this succeeds once and for all.
  if (!g_perSymbolOnly && !g_fixedCodesReady)
    g_fixedCodesReady = BuildFastCodes(g_fixedLiterals, kFixedLiteralLookupBits, g_fixedDistances,
                                       kFixedDistanceLookupBits, &g_fixedCodes);
  const bool fast = g_fixedCodesReady && !g_perSymbolOnly;
  return DecodeCompressedData(g_fixedLiterals, g_fixedDistances, kFixedLiteralLookupBits, kFixedDistanceLookupBits,
                              fast ? &g_fixedCodes : nullptr);
}

// The code lengths of a dynamic block's literal/length and distance codes, sent with the
// code-length code (RFC 1951 3.2.7): 0..15 a length, 16 repeats the previous length 3..6 times
// (0 before any length), 17 and 18 repeat 0 for 3..10 and 11..138 times. Repeats may cross from
// the literal/length into the distance lengths, but not past the declared total.
ExtractResult ReadCodeLengths(const DecodeEntry* table, unsigned tableBits, uint16_t* lengths, unsigned total) {
  unsigned i = 0;
  unsigned previous = 0;
  while (i < total) {
    if (kFastCodeLengths && !g_perSymbolOnly) {
      i = ReadCodeLengthsFast(table, tableBits, lengths, i, total, &previous);
      if (i == total) break;
    }
    const DecodeEntry* entry = DecodeCode(table, tableBits, kPlainCodes);
    if (!entry) return kExtractBadData;
    const unsigned symbol = entry->value;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint16_t>(symbol);
      previous = symbol;
      continue;
    }
    unsigned repeat;
    unsigned value = 0;
    // A repeat of 16 or 17 past the declared total reports the CRC error, where 18 (and every
    // other damage here) reports damaged data: the entry's message is the CRC one. This is what
    // the decoder has always reported for it; kept on purpose, as the tests pin it.
    if (symbol == 16) {
      repeat = 3 + TakeBits(2);
      value = previous;
      if (i + repeat > total) return kExtractCrcError;
    } else if (symbol == 17) {
      repeat = 3 + TakeBits(3);
      if (i + repeat > total) return kExtractCrcError;
    } else {
      repeat = 11 + TakeBits(7);
      if (i + repeat > total) return kExtractBadData;
    }
    while (repeat-- > 0) lengths[i++] = static_cast<uint16_t>(value);
    previous = value;
  }
  return kExtractOk;
}

// Block type 2 (RFC 1951 3.2.7): HLIT, HDIST, HCLEN, the code-length code, the code lengths, then
// the data with the codes they describe. The literal/length code must be complete; the distance
// code may be incomplete or even empty while no match uses it.
ExtractResult DecodeDynamicBlock() {
  const unsigned literalCount = kFirstLengthSymbol + TakeBits(5);
  const unsigned distanceCount = 1 + TakeBits(5);
  const unsigned codeLengthCount = 4 + TakeBits(4);

  uint16_t codeLengthLengths[kCodeLengthCodes] = {};
  for (unsigned j = 0; j < codeLengthCount; ++j)
    codeLengthLengths[kCodeLengthOrder[j]] = static_cast<uint16_t>(TakeBits(3));
  DecodeEntry* codeLengthTable = nullptr;
  unsigned codeLengthBits = kCodeLengthLookupBits;
  if (BuildDecodeTable(codeLengthLengths, kCodeLengthCodes, kCodeLengthCodes, nullptr, nullptr, &codeLengthTable,
                       &codeLengthBits) != kBuildComplete ||
      !codeLengthTable) {
    FreeDecodeTable(codeLengthTable);
    return kExtractBadData;
  }

  uint16_t lengths[kMaxLengthCodes];  // ReadCodeLengths fills all the builds read
  const ExtractResult read = ReadCodeLengths(codeLengthTable, codeLengthBits, lengths, literalCount + distanceCount);
  FreeDecodeTable(codeLengthTable);
  if (read != kExtractOk) return read;

  const DeflateLists& l = Lists();
  DecodeEntry* literals = nullptr;
  unsigned literalBits = LiteralLookupBits;
  bool shaped = false;
#if MORVIK_HOST
  // Where the fast loop runs on tables filled from the lengths, the literal/length tables are
  // only shaped; any code the shape does not cover is built as usual, and so gives what it gave.
  // Where the flat tables are made, they hold every symbol of a shaped code: its root fits them,
  // and so do the sub-tables (a prefix with codes 4 bits past the flat width has 16 entries and
  // 5 codes or more, so 288 symbols fill at most 57 * 16 + 4 of kFastLiteralSubEntries).
  static_assert(
      LiteralLookupBits <= kFastLiteralBits && kFastLiteralSubEntries >= 57 * 16 + 4 && kFastLiteralBits + 4 == 15,
      "a shaped block's symbols all lie in its flat tables");
  if (kFastLiteralsFromLengths && !g_perSymbolOnly)
    shaped = ShapeDecodeTable(lengths, literalCount, &literalBits, &g_literalShape) == kBuildComplete &&
             g_literalShape.ready;
#endif
  auto buildLiterals = [&] {
    return BuildDecodeTable(lengths, literalCount, kFirstLengthSymbol, l.lengthBases, l.lengthExtraBits, &literals,
                            &literalBits) == kBuildComplete &&
           literals;
  };
  if (!shaped && !buildLiterals()) {
    FreeDecodeTable(literals);
    return kExtractBadData;
  }
  DecodeEntry* distances = nullptr;
  unsigned distanceBits = DistanceLookupBits;
  if (BuildDecodeTable(lengths + literalCount, distanceCount, 0, l.distanceBases, l.distanceExtraBits, &distances,
                       &distanceBits) >= kBuildInvalid) {
    FreeDecodeTable(literals);
    return kExtractBadData;
  }

  bool fast;
  if constexpr (kFastLiteralsFromLengths)
    fast = !g_perSymbolOnly && BuildFastCodesFromLengths(lengths, literalCount, literalBits, l.lengthBases,
                                                         l.lengthExtraBits, distances, distanceBits, &g_blockCodes);
  else
    fast = !g_perSymbolOnly && BuildFastCodes(literals, literalBits, distances, distanceBits, &g_blockCodes);
  // No flat tables for a shaped code (a distance code whose shortest code is wider than theirs):
  // the block is decoded symbol by symbol, through the literal/length tables themselves. The
  // code was accepted above: only memory can fail here.
  if (shaped && !fast && !buildLiterals()) {
    FreeDecodeTable(literals);
    FreeDecodeTable(distances);
    return kExtractBadData;
  }
  const ExtractResult result =
      DecodeCompressedData(literals, distances, literalBits, distanceBits, fast ? &g_blockCodes : nullptr);
  FreeDecodeTable(literals);
  FreeDecodeTable(distances);
  return result;
}

// A block header (RFC 1951 3.2.3): BFINAL, then the 2-bit BTYPE; type 3 is reserved.
ExtractResult DecodeDeflateBlock(bool* final) {
  *final = TakeBits(1) != 0;
  switch (TakeBits(2)) {
    case 0: return CopyStoredBlock();
    case 1: return DecodeFixedBlock();
    case 2: return DecodeDynamicBlock();
    default: return kExtractBadData;
  }
}

}  // namespace

// Decodes until the block marked final has ended; the entry's sizes are not consulted. On any
// failure the bytes still in the window are not written.
ExtractResult ExpandDeflated() {
  ResetInput();
  FillLists();
  bool final = false;
  do {
    const ExtractResult result = DecodeDeflateBlock(&final);
    if (result != kExtractOk) return result;
  } while (!final);
  return FlushWindow(g_extract.windowPos) ? kExtractOk : kExtractWriteError;
}

#if MORVIK_HOST
ExtractResult ExpandDeflatedReference() {
  g_perSymbolOnly = true;
  const ExtractResult result = ExpandDeflated();
  g_perSymbolOnly = false;
  return result;
}

void ForgetFixedTables() {
  FreeDecodeTable(g_fixedLiterals);
  FreeDecodeTable(g_fixedDistances);
  g_fixedLiterals = nullptr;
  g_fixedDistances = nullptr;
  g_fixedCodesReady = false;
}
#endif

}  // namespace morvik
