// Methods 2 to 5 (Reduced with compression factor 1 to 4): two layers.
//  - Probabilistic follower sets: each byte is coded relative to the byte read before it, as an
//    index into that byte's set of likely followers, or raw.
//  - Below that, a byte stream where 144 escapes a match: 144,0 is a literal 144; 144,V[,E],D is
//    a match whose length comes from V's low bits (plus E when they are all ones) and whose
//    distance from V's high bits and D. The factor decides how V's bits are split.
// The dictionary is the first 16 KiB of the window, used circularly.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decompress/methods.h"
#include "decompress/window_copy.h"
#include "stream/bit_cursor.h"

namespace morvik {
namespace {

constexpr uint32_t kDictionarySize = 0x4000;
constexpr unsigned kMaxFollowers = 64;  // slots per set; a set holds at most 63
constexpr uint8_t kEscape = 144;

// B(N): bits of a follower index for a set of N (1..63) bytes, the bit length of N - 1 but at
// least 1. An empty set never takes an index (its bytes come raw).
constexpr unsigned IndexBitsOf(unsigned n) { return n <= 2 ? 1 : 32 - static_cast<unsigned>(__builtin_clz(n - 1)); }

// Where speed is measured, B(N) is looked up (a load beats the bit scan in the per-byte loop);
// the 32-bit stub computes it and keeps the table's bytes out of its file.
struct IndexBitsTable {
  uint8_t bits[kMaxFollowers];
  constexpr IndexBitsTable() : bits() {
    for (unsigned n = 1; n < kMaxFollowers; ++n) bits[n] = static_cast<uint8_t>(IndexBitsOf(n));
  }
};
inline constexpr IndexBitsTable kIndexBits;

inline unsigned IndexBits(unsigned n) { return kLegacyFastPaths ? kIndexBits.bits[n] : IndexBitsOf(n); }

struct FollowerSets {
  uint16_t* followers;  // 256 sets of kMaxFollowers slots; slots beyond a set's size stay 0
  uint8_t size[256];
};

// The sets come first in the entry, last byte value first: a 6-bit size, then that many bytes.
void LoadFollowerSets(FollowerSets& sets) {
  for (int x = 255; x >= 0; --x) {
    sets.size[x] = static_cast<uint8_t>(TakeBits(6));
    uint16_t* slot = sets.followers + x * kMaxFollowers;
    for (unsigned i = 0; i < sets.size[x]; ++i) slot[i] = static_cast<uint16_t>(TakeBits(8));
  }
}

// The next byte of the escaped stream, in the context of the byte read before it. A flag bit of 1
// (or an empty set, which has no flag) means 8 raw bits; 0 means an index into the set. An index
// the set does not reach meets a zero slot, so it yields 0.
uint8_t ReadReducedByte(const FollowerSets& sets, uint8_t previous) {
  const unsigned n = sets.size[previous];
  if (n == 0 || TakeBits(1) == 1) return static_cast<uint8_t>(TakeBits(8));
  return static_cast<uint8_t>(sets.followers[previous * kMaxFollowers + TakeBits(IndexBits(n))]);
}

// The escape layer: what a byte of the escaped stream does depends on the bytes before it.
struct EscapeDecoder {
  CircularWindow& out;
  const unsigned lengthMask;     // V's low bits: 0x7F, 0x3F, 0x1F, 0x0F
  const unsigned distanceShift;  // V's bits above the length field
  const unsigned distanceMask;   // 1, 3, 7, 15: distances up to 512..4096
  int32_t remaining;             // bytes still to produce
  int state = 0;
  unsigned v = 0;
  unsigned length = 0;
  bool failed = false;

  void Write(uint8_t b) {
    if (!out.Put(b)) failed = true;
    --remaining;
  }
  // A match of length + 3 bytes, at distance (V's high bits, then the byte after the length) + 1.
  void Match(uint8_t distanceLow) {
    const uint32_t matchLength = length + 3;
    const uint32_t distance = (((v >> distanceShift) & distanceMask) << 8) + distanceLow + 1;
    remaining -= static_cast<int32_t>(matchLength);
    if (!out.Copy((out.pos - distance) & 0xFFFF, matchLength)) failed = true;
  }

  // 144 escapes: 144,0 is a literal 144; 144,V[,E],D a match whose length field is V's low bits
  // (plus E when they are all ones). Any other byte is itself.
  void Apply(uint8_t c) {
    switch (state) {
      case 0:
        if (c == kEscape) {
          state = 1;
        } else {
          Write(c);
        }
        break;
      case 1:
        if (c == 0) {
          Write(kEscape);
          state = 0;
        } else {
          v = c;
          length = v & lengthMask;
          state = length == lengthMask ? 2 : 3;
        }
        break;
      case 2:
        length += c;
        state = 3;
        break;
      default:
        Match(c);
        state = 0;
        break;
    }
  }
};

// ---- Whole escape sequences at a time (the x86-64 builds) ----

// The follower layer by the previous byte, laid out so that the chain from one byte to the next
// is a conditional move and a load. A byte b is held as its slot: b's row offset | the bits the
// byte after it takes (a flag and an index, up to 7; 0 for an empty set, whose bytes come as 8
// raw bits without a flag). Rows lie `1 << rowShift` bytes apart, each at b << rowShift plus
// those bits, so the slot is its own row's offset: the slot loaded last adds straight into the
// next load's address, and the bits it gives the shift are its low six. Where to load from is
// chosen before the load, between the raw byte's slot (they follow the rows) and the row's slot
// for the index, so one load reads either kind of byte, and the bits a byte takes are known
// before its own slot is loaded.
//
// A row holds a slot for every index of the widest set's width (a narrower set's slots repeat),
// and the rows lie as close as they go without one reaching into the next: 64 bytes apart when
// the sets have up to 32 bytes and the bits each takes do not fall from one set to the next,
// and at most 256. The table then takes a third to two thirds less of the processor's
// first-level cache, which it shares with the dictionary.
constexpr uint32_t kRawSlots = 0x10000;  // past every row: the last ends at 255 * 256 + 7 + 128

struct FastFollowers {
  uint8_t bytes[kRawSlots + 2 * 256];  // 16-bit slots, little-endian
  unsigned columnMask;                 // the widest index's bits, in place (above the flag)
  unsigned rowShift;                   // 6, 7 or 8
};

inline void PutSlot(uint8_t* at, unsigned slot) {
  at[0] = static_cast<uint8_t>(slot);
  at[1] = static_cast<uint8_t>(slot >> 8);
}

// The bits the byte after x takes: a flag and the index, or none for an empty set.
inline unsigned BitsAfter(const FollowerSets& sets, unsigned x) {
  const unsigned n = sets.size[x];
  return n ? 1 + IndexBits(n) : 0;
}

void PrepareFastFollowers(const FollowerSets& sets, FastFollowers& fast) {
  unsigned widest = 1;
  for (unsigned x = 0; x < 256; ++x) {
    if (sets.size[x] && IndexBits(sets.size[x]) > widest) widest = IndexBits(sets.size[x]);
  }
  const unsigned rowBytes = 2u << widest;
  fast.columnMask = rowBytes - 2;
  // The closest spacing at which no row reaches the next one's start (256 always does: a row
  // starts at most 7 bytes in and is at most 128 long).
  for (fast.rowShift = 6; fast.rowShift < 8; ++fast.rowShift) {
    uint32_t end = 0;  // past the last row laid
    bool fits = true;
    for (unsigned x = 0; x < 256 && fits; ++x) {
      if (sets.size[x] == 0) continue;  // its bytes come raw: no row
      const uint32_t start = x << fast.rowShift | BitsAfter(sets, x);
      fits = start >= end;
      end = start + rowBytes;
    }
    if (fits) break;
  }
  auto slotOf = [&](unsigned x) { return x << fast.rowShift | BitsAfter(sets, x); };
  for (unsigned x = 0; x < 256; ++x) PutSlot(fast.bytes + kRawSlots + 2 * x, slotOf(x));
  for (unsigned x = 0; x < 256; ++x) {
    if (sets.size[x] == 0) continue;
    const unsigned indexMask = (1u << IndexBits(sets.size[x])) - 1;
    uint8_t* const row = fast.bytes + slotOf(x);
    for (unsigned i = 0; i < rowBytes / 2; ++i) {
      const unsigned follower = sets.followers[x * kMaxFollowers + (i & indexMask)] & 0xFF;
      PutSlot(row + 2 * i, slotOf(follower));
    }
  }
}

// The byte-level reader of the fast path: the last byte read (its slot, which carries what the
// next byte's flag and index take), and `held` bits at hand (at least 9 for each byte read), the
// next one in bit 0. Only the low six bits of `held` count (the shift takes the slot whole).
template <unsigned kRowShift>
struct FollowerReader {
  const uint8_t* slots;  // FastFollowers::bytes
  uint64_t columnMask;   // FastFollowers::columnMask
  uint64_t bits;
  unsigned held;
  uintptr_t slot;

  unsigned Byte() const { return static_cast<unsigned>(slot >> kRowShift); }

  // ReadReducedByte on the bits at hand; the byte read is Byte() afterwards. Returns the bits taken.
  unsigned Take() {
    if (__builtin_expect((slot & 63) == 0, 0)) {
      const uint8_t* const raw = slots + kRawSlots + 2 * (bits & 0xFF);
      slot = static_cast<uintptr_t>(raw[0] | raw[1] << 8);
      bits >>= 8;
      held -= 8;
      return 8;
    }
#if defined(__x86_64__)
    // A flag of 1 loads the raw byte's slot, and offsets it by no row; compilers make branches
    // of these choices (whether a byte comes raw is as good as random, and a mispredicted branch
    // costs more than the work of both ways), hence the conditional moves spelt out.
    uint64_t column, raw, n;
    const uint64_t nine = 9, zero = 0;
    __asm__(
        "mov %k[bits], %k[column]\n\t"
        "mov %k[bits], %k[raw]\n\t"
        "and %k[columnMask], %k[column]\n\t"
        "and $0x1fe, %k[raw]\n\t"
        "add %[slots], %[column]\n\t"
        "lea %c[rawSlots](%[slots],%[raw]), %[raw]\n\t"
        "mov %k[slot], %k[n]\n\t"
        "test $1, %b[bits]\n\t"
        "cmovnz %[raw], %[column]\n\t"
        "cmovnz %[zero], %[slot]\n\t"
        "cmovnz %[nine], %[n]\n\t"
        "movzwl (%[column],%[slot]), %k[slot]\n\t"
        "shr %%cl, %[bits]\n\t"
        "sub %k[n], %[held]"
        :
        [bits] "+r"(bits), [held] "+r"(held), [slot] "+r"(slot), [column] "=&r"(column), [raw] "=&r"(raw), [n] "=&c"(n)
        :
        [slots] "r"(slots), [columnMask] "r"(columnMask), [nine] "r"(nine), [zero] "r"(zero), [rawSlots] "i"(kRawSlots)
        : "cc");
    return static_cast<unsigned>(n) & 63;
#else
    const bool isRaw = bits & 1;
    const uint8_t* const at = isRaw ? slots + kRawSlots + (bits & 0x1FE) : slots + slot + (bits & columnMask);
    const unsigned n = isRaw ? 9 : static_cast<unsigned>(slot & 63);
    slot = static_cast<uintptr_t>(at[0] | at[1] << 8);
    bits >>= n;
    held -= n;
    return n;
#endif
  }
};

// Bytes of the follower layer read per top-up of the bits: 6 of at most 9 bits fit the 56 bits
// (at least) held after one.
constexpr unsigned kGroupBytes = 6;
constexpr unsigned kGroupBits = kGroupBytes * 9;
// A group starts with a word's worth of input left at least, so that the word load topping up
// the bits before it stays within InputBuffer's slack (the bits held come before `next`).
constexpr uint32_t kLeastInputLeft = 64;
// The longest escape sequence, which a block may end inside of (its start waits for the next).
constexpr unsigned kSequenceBytes = 4;
// The escape layer finds the escapes among the bytes read through masks of 64 bits, one a byte.
constexpr unsigned kMaskBytes = 64;
// Bytes of the follower layer read ahead of the escape layer at a time, in groups: with what is
// left of a sequence from the block before, a block and the end mark behind it fit a mask.
constexpr unsigned kBlockGroups = 10;
static_assert(kSequenceBytes - 1 + kBlockGroups * kGroupBytes < kMaskBytes, "a block fits the masks");
// Plain bytes are copied this many at a time (Copy16).
constexpr unsigned kChunkBytes = 16;

// Copies `length` bytes from `from` to `to` in chunks of 16, two at least (up to 31 bytes past
// the match are written). Each chunk's source must have been written before the chunk is read:
// `from` lies 16 bytes or more before `to`, or anywhere after the end of what is copied.
inline void CopyChunks(uint8_t* to, const uint8_t* from, uint32_t length) {
  uint32_t n = 0;
  do {
    Copy16(to + n, from + n);
    Copy16(to + n + 16, from + n + 16);
    n += 32;
  } while (n < length);
}

// Of the 64 bytes from `from`: those that are 144 (bit i for byte i), and those whose bits under
// `lengthMask` are all set (a V there has a length byte after it).
struct EscapeMasks {
  uint64_t escapes;
  uint64_t longLengths;
};

inline EscapeMasks FindEscapes(const uint8_t* from, unsigned lengthMask) {
  EscapeMasks m{0, 0};
#if defined(__SSE2__)
  const __m128i escape = _mm_set1_epi8(static_cast<char>(kEscape));
  const __m128i length = _mm_set1_epi8(static_cast<char>(lengthMask));
  for (unsigned i = 0; i < kMaskBytes; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i lengthBits = _mm_and_si128(bytes, length);
    const uint64_t escapes = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escape)));
    const uint64_t longLengths = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lengthBits, length)));
    m.escapes |= escapes << i;
    m.longLengths |= longLengths << i;
  }
#else
  for (unsigned i = 0; i < kMaskBytes; ++i) {
    m.escapes |= static_cast<uint64_t>(from[i] == kEscape) << i;
    m.longLengths |= static_cast<uint64_t>((from[i] & lengthMask) == lengthMask) << i;
  }
#endif
  return m;
}

// A match whose source lies fewer than 16 bytes before `to`.
inline void CopyNearMatch(uint8_t* to, uint32_t distance, uint32_t length) {
  const uint8_t* const from = to - distance;
  if (distance >= CircularWindow::kWordSize) {
    CircularWindow::CopyWords(to, from, length);
  } else {
    for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

// Reads and applies whole escape sequences (a plain byte, 144,0, or a match) while their bits
// are in InputBuffer and their output fits the dictionary without a flush; the decoder must be
// between sequences. Nothing here can refill, flush or fail.
//
// The follower layer does not depend on the escape layer (a byte's context is the byte read
// before it, whatever either meant), so the two run apart: a block of bytes is read with no
// branch on what they mean, then the escape layer goes through them, plain bytes a run at a
// time. Bytes read past the last whole sequence applied are given back at the end, their bits
// included.
template <unsigned kRowShift>
void DecodeSequences(EscapeDecoder& e, const FastFollowers& f, BitCursor& cursor, uint8_t& previousByte) {
  uint8_t* const dictionary = e.out.bytes;
  const uint8_t* const input = g_extract.inputBuffer;
  const unsigned lengthMask = e.lengthMask;
  const unsigned distanceShift = e.distanceShift;
  const unsigned distanceMask = e.distanceMask;
  if (cursor.limit - cursor.pos < kLeastInputLeft) return;
  // The byte that fills the dictionary is left to the caller (its flush), and so is a match that
  // would reach it. The plain and match copies write up to 31 bytes past what they produce
  // (and read as far past a match's source): the window goes on past the dictionary, unused.
  static_assert(kDictionarySize + 2 * kChunkBytes <= kWindowSize, "room past the dictionary");
  constexpr uint32_t kEnd = kDictionarySize - 1;
  const uint32_t start = e.out.pos;
  uint32_t pos = start;
  // Nothing here flushes, so whether the dictionary has been round stays as it is. Once it has,
  // a match's source is there wherever it lies: the reach past pos then covers every distance, so
  // the test of the distance against pos is always true rather than taken either way at random
  // while pos is below the longest distance (one compare, which compilers keep as one branch).
  const uint32_t reach = e.out.fresh ? 0 : kDictionarySize;
  // Every byte written is one less to produce, so the bytes still to produce and the dictionary's
  // room end the loop at one position.
  uint32_t stop = pos;
  if (e.remaining > 0 && pos < kEnd) {
    const uint32_t room = kEnd - pos;
    stop += static_cast<uint32_t>(e.remaining) < room ? static_cast<uint32_t>(e.remaining) : room;
  }
  // `next` is the first byte whose bits are not in r.bits.
  const uint8_t* next = input + (cursor.pos >> 3);
  const uint8_t* const previousSlot = f.bytes + kRawSlots + 2 * previousByte;
  FollowerReader<kRowShift> r{f.bytes, f.columnMask, Load64(next) >> (cursor.pos & 7), 56 - (cursor.pos & 7),
                              static_cast<uintptr_t>(previousSlot[0] | previousSlot[1] << 8)};
  next += 7;
  auto taken = [&] { return 8 * static_cast<uint32_t>(next - input) - (r.held & 63); };

  // The bytes read and not yet applied, each with the bits it took; the byte before them (the
  // last one applied, or the context they started from) in front.
  uint8_t read[1 + kMaskBytes + kChunkBytes] = {};  // the masks and the plain copies look past the bytes read
  uint8_t bitsOf[kMaskBytes + kSequenceBytes];
  uint8_t* const bytes = read + 1;
  read[0] = previousByte;
  unsigned count = 0;    // bytes read
  unsigned applied = 0;  // of those, the ones the escape layer has applied

  while (pos < stop) {
    // Groups that the input left surely holds, no more than a block, and no more bytes than
    // sequences of four could need.
    const uint32_t left = cursor.limit - taken();
    if (left < kLeastInputLeft) break;
    uint32_t groups = (left - kLeastInputLeft) / kGroupBits + 1;
    if (groups > kBlockGroups) groups = kBlockGroups;
    const uint32_t needed = (kSequenceBytes * (stop - pos) - count) / kGroupBytes + 1;
    if (groups > needed) groups = needed;
    do {
      r.bits |= Load64(next) << (r.held & 63);
      next += ((63 - r.held) & 63) >> 3;
      r.held |= 56;
#pragma GCC unroll 6
      for (unsigned i = 0; i < kGroupBytes; ++i) {
        bitsOf[count] = static_cast<uint8_t>(r.Take());
        bytes[count] = static_cast<uint8_t>(r.Byte());
        ++count;
      }
    } while (--groups > 0);

    // The escapes among the bytes read, and a mark at `count`, so that every search finds one at
    // `count` at the latest (what lies past it does not count).
    const EscapeMasks masks = FindEscapes(bytes, lengthMask);
    const uint64_t escapes = masks.escapes | uint64_t{1} << count;
    const uint64_t longLengths = masks.longLengths >> 1;  // bit i: the byte after byte i
    unsigned p = 0;                                       // the next byte to apply
    for (;;) {
      // Plain bytes up to the next escape, as many as the output takes.
      const unsigned escape = p + static_cast<unsigned>(__builtin_ctzll(escapes >> p));
      const uint32_t room = stop - pos;
      const uint32_t plain = escape - p < room ? escape - p : room;
      uint32_t n = 0;
      do {
        Copy16(dictionary + pos + n, bytes + p + n);
        n += kChunkBytes;
      } while (n < plain);
      pos += plain;
      p += plain;
      if (plain == room) break;
      if (count - escape < kSequenceBytes) break;  // the block's end, or perhaps a part of a sequence
      const unsigned v = bytes[escape + 1];
      if (v == 0) {
        dictionary[pos++] = kEscape;
        p = escape + 2;
      } else {
        // Whether V's length field is full (a length byte follows) comes from the mask, so the
        // next sequence's start does not wait for V's load.
        const unsigned longLength = (longLengths >> escape) & 1;
        const uint32_t length = (v & lengthMask) + (bytes[escape + 2] & (0u - longLength)) + 3;
        const uint32_t distance = (((v >> distanceShift) & distanceMask) << 8) + bytes[escape + 2 + longLength] + 1;
        if (pos + length >= kEnd) {  // this match waits for the caller, from its 144 on
          stop = pos;
          break;
        }
        p = escape + 3 + longLength;
        // A source before pos, or (once the dictionary has been round) one that wraps to its
        // end, read as far as the dictionary holds it: 16 bytes back or more, or well ahead.
        const uint32_t source = (pos - distance) & (kDictionarySize - 1);
        if (distance >= kChunkBytes && distance <= pos + reach && source + length <= kDictionarySize) {
          CopyChunks(dictionary + pos, dictionary + source, length);
          pos += length;
        } else if (distance <= pos) {
          CopyNearMatch(dictionary + pos, distance, length);
          pos += length;
        } else {
          e.out.pos = pos;  // wraps or reaches before the start; no flush, as pos stays short of the end
          e.out.Copy((pos - distance) & 0xFFFF, length);
          pos = e.out.pos;
        }
      }
      if (pos >= stop) break;
    }
    applied = p;
    if (pos >= stop) break;
    // What is left of the block (part of a sequence) goes in front of the next, after the last
    // byte applied.
    memmove(read, bytes + applied - 1, kSequenceBytes);
    memmove(bitsOf, bitsOf + applied, kSequenceBytes);
    count -= applied;
    applied = 0;
  }
  uint32_t unapplied = 0;
  for (unsigned i = applied; i < count; ++i) unapplied += bitsOf[i];
  cursor.pos = taken() - unapplied;
  e.out.pos = pos;
  e.remaining -= static_cast<int32_t>(pos - start);
  previousByte = read[applied];
}
}  // namespace

ExtractResult ExpandReduced(int method) {
  ExtractState& s = State();
  if (method < 2 || method > 5) return kExtractUnsupported;
  const unsigned factor = static_cast<unsigned>(method - 1);

  ResetInput();
  FollowerSets sets;
  sets.followers = static_cast<uint16_t*>(calloc(256 * kMaxFollowers, sizeof(uint16_t)));
  // Inflate reports a failed table allocation as 3 as well.
  if (!sets.followers) return kExtractReadError;
  LoadFollowerSets(sets);
  FastFollowers* fast = nullptr;
  if (kLegacyFastPaths && !g_legacyFastPathsOff) {
    fast = static_cast<FastFollowers*>(malloc(sizeof(FastFollowers)));
    if (fast) PrepareFastFollowers(sets, *fast);
  }

  CircularWindow out{s.window, kDictionarySize};
  EscapeDecoder e{out, 0xFFu >> factor, 8 - factor, (1u << factor) - 1, s.uncompressedSize};
  uint8_t previous = 0;  // the follower context: the last byte read, whatever it meant

  while (e.remaining > 0 && !s.inputExhausted && !s.abortRequested && !e.failed) {
    // Bytes whose bits are all in InputBuffer already: no refill can come between them, so the
    // end of input and the abort flag cannot change either.
    BitCursor cursor;
    if (cursor.Begin()) {
      constexpr unsigned kMostBits = 9;  // a flag bit and a raw byte
      while (e.remaining > 0 && !e.failed && cursor.Holds(kMostBits)) {
        if (fast && e.state == 0) {
          if (fast->rowShift == 6) {
            DecodeSequences<6>(e, *fast, cursor, previous);
          } else if (fast->rowShift == 7) {
            DecodeSequences<7>(e, *fast, cursor, previous);
          } else {
            DecodeSequences<8>(e, *fast, cursor, previous);
          }
          if (e.remaining <= 0 || !cursor.Holds(kMostBits)) break;
        }
        const uint64_t bits = cursor.Peek();
        const unsigned n = sets.size[previous];
        uint8_t c;
        if (n == 0) {
          c = static_cast<uint8_t>(bits);
          cursor.Skip(8);
        } else if (bits & 1) {
          c = static_cast<uint8_t>(bits >> 1);
          cursor.Skip(9);
        } else {
          const unsigned indexBits = IndexBits(n);
          c = static_cast<uint8_t>(sets.followers[previous * kMaxFollowers + ((bits >> 1) & ((1u << indexBits) - 1))]);
          cursor.Skip(1 + indexBits);
        }
        e.Apply(c);
        previous = c;
      }
      cursor.End();
      if (e.remaining <= 0 || e.failed) break;
    }
    const uint8_t c = ReadReducedByte(sets, previous);
    e.Apply(c);
    previous = c;
  }

  ExtractResult result = kExtractOk;
  if (e.failed) {
    result = kExtractWriteError;
  } else if (s.abortRequested) {
    result = kExtractAborted;
  } else if (!FlushWindow(out.pos)) {
    result = kExtractWriteError;
  }
  free(fast);
  free(sets.followers);
  return result;
}

}  // namespace morvik
