#include "decompress/inflate_fast.h"

#include <string.h>

#include "decompress/methods.h"
#include "stream/extract_state.h"
#include "stream/processor_features.h"
#include "stream/unaligned_words.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define MORVIK_INFLATE_BMI2 1
#endif

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word loads and copies assume a little-endian machine"
#endif

namespace morvik {
namespace {

// Where the window is twice what distances reach, the bytes past a match's end are more than
// 32 KiB behind the output, and written again before they come within reach: a copy writes whole
// 16-byte pieces and leaves what it wrote past the end. In a 32 KiB window they are the oldest
// history: the copy saves the three words it writes there and puts them back.
constexpr bool kCopiesOverrun = kDeflatedWritesAhead != 0;
// How far past a match's end its copy may write, and read past its source's end.
constexpr uint32_t kCopySlack = kCopiesOverrun ? kDeflatedWritesAhead : 24;
// The window never fills in the loop: the per-symbol path writes its last byte and flushes it.
// A pass writes up to four literals, so it starts only while they leave a byte free; a match is
// copied only if it and the bytes its copy writes past it leave one too, else it is handed over.
constexpr uint32_t kLiteralsPerPass = 4;
constexpr uint32_t kFastWindowLimit = kInflateWindowSize - 1 - kLiteralsPerPass;
constexpr uint32_t kMatchWindowLimit = kInflateWindowSize - 1 - kCopySlack;  // also for the source
// The most bits one pass of the loop takes before it tops up again: three literal codes of the flat
// table and the longest length code with its extra bits (3 * 11 + 15 + 5 = 53), or four literals
// (44); then the distance is topped up for. NeedBits never looks further ahead than that either.
constexpr unsigned kPassBits = 56;
// A distance code and its extra bits.
constexpr unsigned kDistanceBits = 15 + 13;
// Where speed is measured, the next symbol's entry is looked up as soon as the last one's bits are
// taken, before the top-up and the match copy (a shorter chain of dependent loads); the pass then
// keeps that entry's bits behind a distance too. The 32-bit stub keeps the smaller loop that
// looks each entry up after the top-up.
#if defined(__x86_64__)
constexpr bool kLookUpEarly = true;
#else
constexpr bool kLookUpEarly = false;
#endif
constexpr unsigned kDistanceBitsAhead = kDistanceBits + (kLookUpEarly ? kFastLiteralBits : 0);

// Where a sub-table link leads: its entry for `behind`, the bits behind those the link resolved.
inline unsigned SubTableSlot(uint32_t link, uint64_t behind) {
  return (link >> 16) + static_cast<unsigned>(behind & ((1u << ((link >> 8) & 15)) - 1));
}

// Whether any length or distance code of a table looks further ahead than the next symbol's
// NeedBits will (`beyond` bits behind the code and its extra bits), noted while it is filled.
struct ReachCheck {
  unsigned beyond;
  bool further;
};

// Notes a code of `codeLength` bits from its start that NeedBits resolves `reach` bits ahead.
inline void CheckReach(const DecodeEntry& e, unsigned codeLength, unsigned reach, ReachCheck* check) {
  if (e.op < kOpEndOfBlock && reach > codeLength + e.op + check->beyond) check->further = true;
}

// `codeLength`: the code's bits in the table the entry goes to; `reach`: from the code's start.
// `reachMask`: kFastReach where a length or distance entry keeps its reach, else 0.
uint32_t PackEntry(const DecodeEntry& e, unsigned codeLength, unsigned reach, uint32_t reachMask) {
  if (e.op == kOpLiteral) return kFastLiteral | static_cast<uint32_t>(e.value) << 8 | codeLength;
  if (e.op == kOpEndOfBlock) return kFastEndOfBlock | reach << 16 | codeLength;
  if (e.op < kOpEndOfBlock)
    return static_cast<uint32_t>(e.value) << 16 | (reach << 12 & reachMask) | codeLength << 8 | (codeLength + e.op);
  return kFastSlow;
}

// How many bits a code reaching `table` (through a link) may still need: the table's width plus
// the widest chain of sub-tables behind any of its entries.
unsigned ChainWidth(const DecodeEntry* table) {
  const unsigned width = DecodeTableWidth(table);
  unsigned deepest = 0;
  for (unsigned t = 0; t < (1u << width); ++t) {
    const DecodeEntry& e = table[t];
    if (e.op > kOpLiteral && e.op != kOpInvalid) {
      const unsigned below = ChainWidth(e.subTable);
      if (below > deepest) deepest = below;
    }
  }
  return width + deepest;
}

// The entry for the code that continues behind the root link `link` with the bits `pattern`, as
// the per-symbol path resolves it: at each link it drops the link's bits and requests the next
// table's width, so it has looked ahead by the bits dropped before the last table plus its width.
// In a sub-table the entry counts its bits from behind the link's.
uint32_t ResolveThroughLinks(const DecodeEntry& link, unsigned rootBits, unsigned pattern, bool inSubTable,
                             uint32_t reachMask, ReachCheck* check) {
  const DecodeEntry* e = &link;
  unsigned dropped = 0;
  unsigned reach = rootBits;
  while (e->op > kOpLiteral) {
    if (e->op == kOpInvalid) return kFastSlow;
    dropped += e->bits;
    const unsigned width = e->op - kOpLiteral;
    reach = dropped + width;
    e = &e->subTable[(pattern >> (dropped - link.bits)) & ((1u << width) - 1)];
  }
  CheckReach(*e, dropped + e->bits, reach, check);
  return PackEntry(*e, dropped + e->bits - (inSubTable ? link.bits : 0), reach, reachMask);
}

// Fills a flat table of 2^fastBits entries from a reference table of 2^rootBits. A root entry
// repeats for every value of the bits above it (the root block is copied over the table, doubling).
// The codes behind a link are resolved pattern by pattern: folded into the flat table where they
// end within fastBits, else into a sub-table in `sub` (while there is room) linked from the flat
// entries. Everything else is left to the per-symbol path. Returns the sub-table entries used.
unsigned FillFastTable(const DecodeEntry* ref, unsigned rootBits, unsigned fastBits, uint32_t* out, uint32_t* sub,
                       unsigned subRoom, uint32_t reachMask, ReachCheck* check) {
  const unsigned size = 1u << fastBits;
  const unsigned rootSize = 1u << rootBits;
  for (unsigned i = 0; i < rootSize; ++i) {
    out[i] = kFastSlow;
    if (ref[i].op > kOpLiteral) continue;
    CheckReach(ref[i], ref[i].bits, rootBits, check);
    out[i] = PackEntry(ref[i], ref[i].bits, rootBits, reachMask);
  }
  for (unsigned filled = rootSize; filled < size; filled *= 2) memcpy(out + filled, out, filled * sizeof *out);
  unsigned subUsed = 0;
  for (unsigned i = 0; i < rootSize; ++i) {
    const DecodeEntry& e = ref[i];
    if (e.op <= kOpLiteral || e.op == kOpInvalid) continue;
    const unsigned subBits = ChainWidth(e.subTable);
    const unsigned subSize = 1u << subBits;
    if (rootBits + subBits <= fastBits) {
      const unsigned step = 1u << (rootBits + subBits);
      for (unsigned t = 0; t < subSize; ++t) {
        const uint32_t folded = ResolveThroughLinks(e, rootBits, t, false, reachMask, check);
        for (unsigned x = i | t << rootBits; x < size; x += step) out[x] = folded;
      }
      continue;
    }
    if (subUsed + subSize > subRoom) continue;
    for (unsigned t = 0; t < subSize; ++t)
      sub[subUsed + t] = ResolveThroughLinks(e, rootBits, t, true, reachMask, check);
    const uint32_t link = kFastSubTable | subUsed << 16 | subBits << 8 | e.bits;
    for (unsigned x = i; x < size; x += rootSize) out[x] = link;
    subUsed += subSize;
  }
  return subUsed;
}

// A match of `length` bytes from `from` to `to`, both inside the window with kCopySlack bytes of
// room behind each. Equal to copying byte by byte in ascending order, as the per-symbol path does:
// whole words (or pieces) give the same bytes whenever the source lies at least a word (a piece)
// behind the output, or anywhere ahead of it (after a wrap), as each is read before the bytes it
// overlaps are written.
inline void CopyMatchFast(uint8_t* to, const uint8_t* from, unsigned length, unsigned distance) {
  if (distance < 8) {
    // Overlapping its own output by less than a word: a repeated pattern.
    if (distance == 1) {
      memset(to, *from, length);
    } else {
      for (unsigned n = 0; n < length; ++n) to[n] = from[n];
    }
    return;
  }
  uint8_t* const end = to + length;
  if (kCopiesOverrun && distance >= 16) {
    // Pieces, where what lies past the end may be overwritten: two copy most matches.
    Copy16(to, from);
    Copy16(to + 16, from + 16);
    for (to += 32, from += 32; to < end; to += 16, from += 16) Copy16(to, from);
    return;
  }
  // Whole words: three copy most matches without a loop. The last ones may write past the end,
  // where in a 32 KiB window the bytes are still history: they are saved and put back.
  uint64_t behind0 = 0, behind1 = 0, behind2 = 0;
  if (!kCopiesOverrun) {
    behind0 = Load64(end);
    behind1 = Load64(end + 8);
    behind2 = Load64(end + 16);
  }
  Store64(to, Load64(from));
  Store64(to + 8, Load64(from + 8));
  Store64(to + 16, Load64(from + 16));
  if (length > 24) {
    to += 24;
    from += 24;
    do {
      Store64(to, Load64(from));
      to += 8;
      from += 8;
    } while (to < end);
  }
  if (!kCopiesOverrun) {
    Store64(end, behind0);
    Store64(end + 8, behind1);
    Store64(end + 16, behind2);
  }
}

}  // namespace

namespace {

// The distance table, derived from the reference table (a null one, an empty code, makes every
// distance slow), and whether its look-ahead must be kept.
void BuildFastDistances(const DecodeEntry* distances, unsigned distanceBits, unsigned literalBits, FastCodes* codes) {
  codes->trackDistanceLookAhead = false;
  if (!distances) {
    for (uint32_t& entry : codes->distance) entry = kFastSlow;
    return;
  }
  // After a distance and its extra bits the next symbol's NeedBits asks for the literal root's
  // width; only a distance code that looks further ahead than that needs its look-ahead kept
  // (the table is then filled again with it). Without it the bits above the code length are
  // clear, and the loop shifts by them as they are.
  ReachCheck check = {literalBits, false};
  FillFastTable(distances, distanceBits, kFastDistanceBits, codes->distance, codes->distanceSub,
                kFastDistanceSubEntries, 0, &check);
  if (!check.further) return;
  codes->trackDistanceLookAhead = true;
  FillFastTable(distances, distanceBits, kFastDistanceBits, codes->distance, codes->distanceSub,
                kFastDistanceSubEntries, kFastReach, &check);
}

// The flat literal/length table of a code BuildDecodeTable accepted as complete (or as the single
// 1-bit code, whose other pattern stays slow). Codes up to the flat width are placed shortest
// first into a table as wide as the current length, which doubles (copied onto itself) before
// the next length: each code is stored once and repeats for every value of the bits above it.
// Longer codes continue behind a link that takes the flat width, in a sub-table as wide as the
// longest code sharing its first bits needs (canonical codes sharing them are consecutive, the
// shortest first). The end of block keeps the per-symbol path's look-ahead: the root's width, or
// its own length where it lies beyond the root (sub-tables end where it ends).
void FillFastLiterals(const uint16_t* lengths, unsigned count, unsigned literalBits, const uint16_t* lengthBases,
                      const uint16_t* lengthExtraBits, FastCodes* codes) {
  constexpr unsigned kMaxLength = 16;
  unsigned perLength[kMaxLength + 1] = {};
  for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
  // Symbols in canonical order: by length, then by symbol. Unused ones go behind the rest.
  unsigned next[kMaxLength + 1];
  next[0] = count;
  next[1] = 0;
  for (unsigned len = 1; len < kMaxLength; ++len) next[len + 1] = next[len] + perLength[len];
  uint16_t sorted[2 * 288];
  for (unsigned s = 0; s < count; ++s) sorted[next[lengths[s]]++] = static_cast<uint16_t>(s);
  unsigned maxLength = kMaxLength;
  while (maxLength > 0 && perLength[maxLength] == 0) --maxLength;

  const unsigned endOfBlockLength = count > 256 ? lengths[256] : 0;
  const uint32_t endOfBlock = kFastEndOfBlock | (endOfBlockLength > literalBits ? endOfBlockLength : literalBits) << 16;
  // `codeLength`: the bits the entry takes in its own table.
  auto entryFor = [&](unsigned symbol, unsigned codeLength) -> uint32_t {
    if (symbol < 256) return kFastLiteral | symbol << 8 | codeLength;
    if (symbol == 256) return endOfBlock | codeLength;
    const unsigned extra = lengthExtraBits[symbol - 257];
    if (extra >= kOpEndOfBlock) return kFastSlow;  // 286, 287: never in valid data
    return static_cast<uint32_t>(lengthBases[symbol - 257]) << 16 | codeLength << 8 | (codeLength + extra);
  };

  uint32_t* const table = codes->literal;
  table[0] = table[1] = kFastSlow;
  unsigned code = 0;  // the next canonical code, first bit highest
  unsigned at = 0;    // its symbol's place in sorted[]
  for (unsigned len = 1; len <= kFastLiteralBits; ++len) {
    for (unsigned n = perLength[len]; n > 0; --n, ++code)
      table[ReverseCodeBits(code, len)] = entryFor(sorted[at++], len);
    if (len < kFastLiteralBits) memcpy(table + (1u << len), table, sizeof *table << len);
    code <<= 1;
  }

  unsigned subUsed = 0;
  unsigned prefix = ~0u;  // the flat bits of the sub-table being filled
  unsigned subStart = 0;
  unsigned subBits = 0;
  bool subSkipped = false;
  for (unsigned len = kFastLiteralBits + 1; len <= maxLength; ++len) {
    const unsigned tail = len - kFastLiteralBits;
    for (unsigned n = perLength[len]; n > 0; --n, ++code) {
      const unsigned reversed = ReverseCodeBits(code, len);
      const unsigned symbol = sorted[at++];
      if ((reversed & ((1u << kFastLiteralBits) - 1)) != prefix) {
        prefix = reversed & ((1u << kFastLiteralBits) - 1);
        // Widen while the codes of this length, then the longer ones, leave its patterns unfilled.
        subBits = tail;
        int unfilled = (1 << subBits) - static_cast<int>(n);
        while (unfilled > 0 && kFastLiteralBits + subBits < maxLength) {
          ++subBits;
          unfilled = 2 * unfilled - static_cast<int>(perLength[kFastLiteralBits + subBits]);
        }
        subSkipped = subUsed + (1u << subBits) > kFastLiteralSubEntries;
        if (subSkipped) {
          table[prefix] = kFastSlow;  // no room: the per-symbol path decodes these
        } else {
          table[prefix] = kFastSubTable | subUsed << 16 | subBits << 8 | kFastLiteralBits;
          subStart = subUsed;
          subUsed += 1u << subBits;
        }
      }
      if (subSkipped) continue;
      const uint32_t entry = entryFor(symbol, tail);
      for (unsigned x = reversed >> kFastLiteralBits; x < (1u << subBits); x += 1u << tail)
        codes->literalSub[subStart + x] = entry;
    }
    code <<= 1;
  }
}

}  // namespace

#if MORVIK_HOST
bool FlatLiteralSymbol(const FastCodes& codes, uint32_t code, DecodeEntry* symbol, unsigned* codeLength) {
  uint32_t e = codes.literal[code & ((1u << kFastLiteralBits) - 1)];
  unsigned behind = 0;  // the code bits the entry does not count
  if ((e & kFastSubTable) == kFastSubTable) {
    e = codes.literalSub[SubTableSlot(e, code >> kFastLiteralBits)];
    behind = kFastLiteralBits;
  }
  if (e & kFastLiteral) {
    *symbol = {kOpLiteral, 0, static_cast<uint16_t>(e >> 8 & 0xFF), nullptr};
    *codeLength = behind + (e & 63);
  } else if (e & kFastSlow) {
    return false;
  } else if (e & kFastEndOfBlock) {
    *symbol = {kOpEndOfBlock, 0, 256, nullptr};
    *codeLength = behind + (e & 63);
  } else {
    const unsigned length = e >> 8 & 15;
    *symbol = {static_cast<uint8_t>((e & 63) - length), 0, static_cast<uint16_t>(e >> 16), nullptr};
    *codeLength = behind + length;
  }
  return true;
}
#endif

bool BuildFastCodes(const DecodeEntry* literals, unsigned literalBits, const DecodeEntry* distances,
                    unsigned distanceBits, FastCodes* codes) {
  if (!literals || literalBits > kFastLiteralBits || distanceBits > kFastDistanceBits) return false;
  ReachCheck unused = {0, false};
  FillFastTable(literals, literalBits, kFastLiteralBits, codes->literal, codes->literalSub, kFastLiteralSubEntries, 0,
                &unused);
  BuildFastDistances(distances, distanceBits, literalBits, codes);
  return true;
}

bool BuildFastCodesFromLengths(const uint16_t* literalLengths, unsigned literalCount, unsigned literalBits,
                               const uint16_t* lengthBases, const uint16_t* lengthExtraBits,
                               const DecodeEntry* distances, unsigned distanceBits, FastCodes* codes) {
  if (literalBits > kFastLiteralBits || distanceBits > kFastDistanceBits) return false;
  FillFastLiterals(literalLengths, literalCount, literalBits, lengthBases, lengthExtraBits, codes);
  BuildFastDistances(distances, distanceBits, literalBits, codes);
  return true;
}

namespace {

// The loop's helpers: always inlined where speed is measured; in the 32-bit stub, size decides.
#if defined(__x86_64__)
#define MORVIK_FAST_HELPER __attribute__((always_inline)) inline
#else
#define MORVIK_FAST_HELPER inline
#endif

// The loop's input, held in registers while it runs: a 64-bit bit buffer filled with word loads
// from inputBuffer, and how far the per-symbol path would have read by now.
struct FastInput {
  const uint8_t* in;
  const uint8_t* base;
  const uint8_t* wordLimit;  // a whole word of input lies at every position up to here
  uint64_t bitBuffer;
  // Only the low byte counts: whole entries are subtracted, and their higher bits are no length.
  // It stays exact as long as only entries of a code are subtracted, whose flags (bits 6 and 7)
  // are clear: a sub-table link is taken by its count alone.
  uint32_t bitCount;
  // The furthest bit NeedBits would have fetched, counted from the start of inputBuffer: the
  // per-symbol path looks ahead by its own root and sub-table widths, which the entries carry.
  // A literal or length needs no tracking: the next symbol's NeedBits reaches further.
  int fetchedEnd;
};

// The input where the per-symbol path left it.
MORVIK_FAST_HELPER FastInput InputAsLeft(const ExtractState& s) {
  FastInput f;
  f.base = s.inputBuffer;
  f.in = f.base + s.inputPos;
  f.wordLimit = f.base + s.inputLast + 1 - 8;
  f.bitBuffer = s.bitBuffer;
  f.bitCount = s.bitCount;
  f.fetchedEnd = 8 * s.inputPos;
  return f;
}

// Tops the bit buffer up to 56..63 bits; only whole bytes count, the rest of the word comes again
// next time. At the buffer's last bytes, what lies behind them is not input: false with fewer
// than `need` bits.
template <bool kBmi2 = false>
MORVIK_FAST_HELPER bool Refill(FastInput& f, unsigned need) {
  uint64_t word = Load64(f.in);
#if MORVIK_INFLATE_BMI2
  if constexpr (kBmi2)
    // SHLX takes the count modulo 64 as it is (compilers add a mask otherwise).
    __asm__("shlx %q2, %1, %0" : "=r"(word) : "r"(word), "r"(f.bitCount));
  else
#endif
    word <<= f.bitCount & 63;
  f.bitBuffer |= word;
  unsigned take = (63 - (f.bitCount & 63)) >> 3;
  if (__builtin_expect(f.in <= f.wordLimit, 1)) {
    f.in += take;
    f.bitCount |= 56;
    return true;
  }
  const unsigned left = static_cast<unsigned>(f.wordLimit + 8 - f.in);
  if (take > left) take = left;
  f.in += take;
  f.bitCount += 8 * take;
  return (f.bitCount & 63) >= need;
}

MORVIK_FAST_HELPER void Consume(FastInput& f, uint32_t entry) {
  f.bitBuffer >>= entry & 63;
  f.bitCount -= entry;
}

MORVIK_FAST_HELPER void ConsumeLink(FastInput& f, uint32_t link) { Consume(f, link & 63); }

// The bits in the buffer.
MORVIK_FAST_HELPER unsigned BitsHeld(const FastInput& f) { return static_cast<uint8_t>(f.bitCount); }

// Keeps the look-ahead of a code that started with `count` bits in the buffer and that the
// per-symbol path resolves with NeedBits up to `reach` bits from its start.
MORVIK_FAST_HELPER void LookAhead(FastInput& f, uint32_t count, unsigned reach) {
  const int end = static_cast<int>(8 * (f.in - f.base)) - static_cast<int>(count & 63) + static_cast<int>(reach);
  if (end > f.fetchedEnd) f.fetchedEnd = end;
}

// Hands the input back as NeedBits would hold it: the bytes fetched up to fetchedEnd (at least
// those holding unconsumed bits), the rest of the word loads returned to the buffer.
MORVIK_FAST_HELPER void HandBack(const FastInput& f, ExtractState& s) {
  const unsigned count = f.bitCount & 63;
  const int consumed = -static_cast<int>(count);
  const int fetched = f.fetchedEnd - static_cast<int>(8 * (f.in - f.base));
  const int furthest = fetched > consumed ? fetched : consumed;
  const int bytes = (furthest + 8 * 64 + 7) / 8 - 64;  // rounded up; furthest may be negative
  const unsigned held = static_cast<unsigned>(static_cast<int>(count) + 8 * bytes);
  uint64_t bits = f.bitBuffer & ((uint64_t{1} << count) - 1);
  for (int b = 0; b < bytes; ++b) bits |= static_cast<uint64_t>(f.in[b]) << (count + 8 * b);
  s.bitBuffer = static_cast<uint32_t>(bits & ((uint64_t{1} << held) - 1));
  s.bitCount = static_cast<uint8_t>(held);
  s.inputPos = static_cast<int16_t>(f.in - f.base + bytes);
}

}  // namespace

unsigned ReadCodeLengthsFast(const DecodeEntry* table, unsigned tableBits, uint16_t* lengths, unsigned filled,
                             unsigned total, unsigned* previous) {
  ExtractState& s = State();
  // A symbol takes at most the root's width and 7 extra bits; start only with a whole word to read.
  constexpr unsigned kSymbolBits = 7 + 7;
  if (8 * (s.inputLast + 1 - s.inputPos) + s.bitCount < 64) return filled;
  FastInput input = InputAsLeft(s);
  const uint32_t rootMask = (1u << tableBits) - 1;
  unsigned last = *previous;
  // NeedBits looks furthest ahead for the last symbol taken (the root's width from its start, or
  // its extra bits): every earlier look-ahead ends before the next symbol's. Its bits, for that.
  unsigned lastTaken = 0;
  while (filled < total) {
    if (BitsHeld(input) < kSymbolBits && !Refill(input, kSymbolBits)) break;
    const DecodeEntry& e = table[input.bitBuffer & rootMask];
    if (e.op > kOpLiteral) break;
    const unsigned symbol = e.value;
    if (symbol < 16) {
      Consume(input, e.bits);
      lastTaken = e.bits;
      lengths[filled++] = static_cast<uint16_t>(symbol);
      last = symbol;
      continue;
    }
    const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    const unsigned repeat =
        (symbol == 18 ? 11 : 3) + static_cast<unsigned>((input.bitBuffer >> e.bits) & ((1u << extra) - 1));
    if (filled + repeat > total) break;
    lastTaken = e.bits + extra;
    Consume(input, lastTaken);
    const unsigned value = symbol == 16 ? last : 0;
    for (unsigned n = 0; n < repeat; ++n) lengths[filled++] = static_cast<uint16_t>(value);
    last = value;
  }
  if (lastTaken != 0) {
    // Where the last symbol started: behind the bits held now and its own.
    const int start = static_cast<int>(8 * (input.in - input.base)) - static_cast<int>(BitsHeld(input) + lastTaken);
    const int end = start + static_cast<int>(tableBits > lastTaken ? tableBits : lastTaken);
    if (end > input.fetchedEnd) input.fetchedEnd = end;
  }
  HandBack(input, s);
  *previous = last;
  return filled;
}

namespace {

// The extra bits behind a code, from the bits that started with it. The entry is a length or a
// distance, so its low byte is its bit count (what BZHI takes).
// `codeLengthMask`: 15 while distance entries carry their look-ahead above the code length;
// 63, which a 64-bit shift applies anyway, where nothing lies there.
template <bool kBmi2>
MORVIK_FAST_HELPER unsigned ExtraBits(uint64_t from, uint32_t entry, unsigned codeLengthMask) {
  uint64_t taken;
#if MORVIK_INFLATE_BMI2
  if constexpr (kBmi2)
    // BZHI takes the count from the entry's low byte as it is (compilers add a mask otherwise).
    __asm__("bzhi %q2, %1, %0" : "=r"(taken) : "r"(from), "r"(entry));
  else
#endif
    taken = from & ((uint64_t{1} << static_cast<uint8_t>(entry)) - 1);
  return static_cast<unsigned>(taken >> ((entry >> 8) & codeLengthMask));
}

// The loop itself; compiled once plainly and, where the processor may have them, once more with
// the BMI2 shifts, which need no shift-count register.
template <bool kBmi2>
__attribute__((always_inline)) inline FastStop DecodeFastLoop(const FastCodes& codes, bool trackDistances) {
  ExtractState& s = State();
  // With the bits of a whole pass in the buffer, no symbol of it can need a refill. The loop stops
  // below that, so it is entered again only with a byte more than it needs.
  if (8 * (s.inputLast + 1 - s.inputPos) + s.bitCount < static_cast<int>(kPassBits) + 8 ||
      s.windowPos > kFastWindowLimit)
    return FastStop::kHandOver;
  FastInput input = InputAsLeft(s);

  uint8_t* const window = s.window;
  uint8_t* out = window + s.windowPos;
  uint8_t* const outLimit = window + kFastWindowLimit;
  constexpr uint32_t literalMask = (1u << kFastLiteralBits) - 1;
  constexpr uint32_t distanceMask = (1u << kFastDistanceBits) - 1;
  FastStop stop = FastStop::kHandOver;

  // Each pass starts topped up; with kLookUpEarly the entry of its first symbol is already looked
  // up, made as soon as the last symbol's bits were taken. A word load leaves every bit of the
  // buffer a bit of the stream, the ones above the count too, and a pass then ends with at least
  // kFastLiteralBits of them in the count, so that lookup is the one the top-up would give.
  if (Refill<kBmi2>(input, kPassBits)) {
    uint32_t entry = kLookUpEarly ? codes.literal[input.bitBuffer & literalMask] : 0;
    do {
      if (!kLookUpEarly) entry = codes.literal[input.bitBuffer & literalMask];
      // Up to four literals per top-up: 56 bits hold three codes of the table's 11 bits and the
      // longest code and extra bits of a length after them. A literal's bits are taken once it is
      // known to be one; anything else starts from the bits as they were in front of it.
      if (entry & kFastLiteral) {
        Consume(input, entry);
        *out++ = static_cast<uint8_t>(entry >> 8);
        entry = codes.literal[input.bitBuffer & literalMask];
        if (entry & kFastLiteral) {
          Consume(input, entry);
          *out++ = static_cast<uint8_t>(entry >> 8);
          entry = codes.literal[input.bitBuffer & literalMask];
          if (entry & kFastLiteral) {
            Consume(input, entry);
            *out++ = static_cast<uint8_t>(entry >> 8);
            entry = codes.literal[input.bitBuffer & literalMask];
            if (entry & kFastLiteral) {
              Consume(input, entry);
              *out++ = static_cast<uint8_t>(entry >> 8);
              if (kLookUpEarly) entry = codes.literal[input.bitBuffer & literalMask];
              continue;
            }
          }
        }
      }

      // Where the symbol starts, to put it back for the per-symbol path; `from` keeps the bits from
      // the start of the entry that resolves it, to read its extra bits.
      const uint64_t symbolBits = input.bitBuffer;
      const uint32_t symbolCount = input.bitCount;
      uint64_t from = symbolBits;
      if (entry & (kFastEndOfBlock | kFastSlow)) {
        if ((entry & kFastSubTable) == kFastSubTable) {
          ConsumeLink(input, entry);
          from = input.bitBuffer;
          entry = codes.literalSub[SubTableSlot(entry, input.bitBuffer)];
          if (entry & kFastLiteral) {
            Consume(input, entry);
            *out++ = static_cast<uint8_t>(entry >> 8);
            if (kLookUpEarly) entry = codes.literal[input.bitBuffer & literalMask];
            continue;
          }
        }
        if (entry & (kFastEndOfBlock | kFastSlow)) {
          if (entry & kFastEndOfBlock) {
            // What follows the block is read with NeedBits from here.
            Consume(input, entry);
            LookAhead(input, symbolCount, (entry >> 16) & 15);
            stop = FastStop::kEndOfBlock;
          } else {
            input.bitBuffer = symbolBits;
            input.bitCount = symbolCount;
          }
          break;
        }
      }
      Consume(input, entry);

      // A length and its extra bits, then a distance code and its extra bits.
      const unsigned length = (entry >> 16) + ExtraBits<kBmi2>(from, entry, 63);
      const uint8_t* const symbolIn = input.in;
      const int symbolFetchedEnd = input.fetchedEnd;
      auto putBack = [&] {
        input.bitBuffer = symbolBits;
        input.bitCount = symbolCount;
        input.in = symbolIn;
        input.fetchedEnd = symbolFetchedEnd;
      };
      // The distance, and the next symbol's lookup behind it. Its entry is looked up before the
      // top-up, which then runs beside the lookup instead of in front of it or behind a branch:
      // the pass has taken at most 53 bits since the last word load, so the buffer's low 11 bits
      // are still bits that load brought (above the count too), which the top-up leaves as they
      // are. Where it gives the bits the distance needs, they are all below the count.
      entry = codes.distance[input.bitBuffer & distanceMask];
      if (!Refill<kBmi2>(input, kDistanceBitsAhead)) {
        putBack();
        break;
      }
      const uint32_t distanceCount = input.bitCount;
      from = input.bitBuffer;
      if (entry & kFastSlow) {
        if ((entry & kFastSubTable) == kFastSubTable) {
          ConsumeLink(input, entry);
          from = input.bitBuffer;
          entry = codes.distanceSub[SubTableSlot(entry, input.bitBuffer)];
        }
        if (entry & kFastSlow) {
          putBack();
          break;
        }
      }
      if (trackDistances) LookAhead(input, distanceCount, (entry >> 12) & 15);
      Consume(input, entry);
      const unsigned distance = (entry >> 16) + ExtraBits<kBmi2>(from, entry, trackDistances ? 15 : 63);
      if (kLookUpEarly) entry = codes.literal[input.bitBuffer & literalMask];

      // The window is circular: a distance past the first byte reads its older contents, ahead of
      // the output. Where the source or the copy runs into the window's end, the per-symbol path
      // copies it in pieces and flushes the full window.
      const unsigned at = static_cast<unsigned>(out - window);
      const unsigned source = (at - distance) & (kInflateWindowSize - 1);
      if ((source > at ? source : at) + length > kMatchWindowLimit) {
        putBack();
        break;
      }
      CopyMatchFast(out, window + source, length, distance);
      out += length;
    } while (out <= outLimit && Refill<kBmi2>(input, kPassBits));
  }

  HandBack(input, s);
  s.windowPos = static_cast<uint32_t>(out - window);
  return stop;
}

// Where speed is measured, a copy of the loop for each case; in the 32-bit stub, one loop.
template <bool kBmi2 = false>
__attribute__((always_inline)) inline FastStop DecodeFastAny(const FastCodes& codes) {
#if defined(__x86_64__)
  return codes.trackDistanceLookAhead ? DecodeFastLoop<kBmi2>(codes, true) : DecodeFastLoop<kBmi2>(codes, false);
#else
  return DecodeFastLoop<kBmi2>(codes, codes.trackDistanceLookAhead);
#endif
}

#if MORVIK_HOST
// The loop the last DecodeFast call ran: tests check the processor dispatch against the processor
// an emulator claims to be.
const char* g_lastFastLoop = "none";
#endif

}  // namespace

#if MORVIK_INFLATE_BMI2
__attribute__((target("bmi2"))) FastStop DecodeFastBmi2(const FastCodes& codes) { return DecodeFastAny<true>(codes); }

FastStop DecodeFast(const FastCodes& codes) {
  const bool bmi2 = HasProcessorFeature(kBmi2);
#if MORVIK_HOST
  g_lastFastLoop = bmi2 ? "bmi2" : "plain";
#endif
  return bmi2 ? DecodeFastBmi2(codes) : DecodeFastAny(codes);
}
#else
FastStop DecodeFast(const FastCodes& codes) {
#if MORVIK_HOST
  g_lastFastLoop = "plain";
#endif
  return DecodeFastAny(codes);
}
#endif

#if MORVIK_HOST
const char* LastFastLoop() { return g_lastFastLoop; }
void ForgetLastFastLoop() { g_lastFastLoop = "none"; }
#endif

}  // namespace morvik
