// Methods 2 to 5 (Reduced with compression factor 1 to 4): two layers.
//  - Probabilistic follower sets: each byte is coded relative to the byte read before it, as an
//    index into that byte's set of likely followers, or raw.
//  - Below that, a byte stream where 144 escapes a match: 144,0 is a literal 144; 144,V[,E],D is
//    a match whose length comes from V's low bits (plus E when they are all ones) and whose
//    distance from V's high bits and D. The factor decides how V's bits are split.
// The dictionary is the first 16 KiB of the window, used circularly.
#include <stdlib.h>
#include <string.h>

#include "decompress/methods.h"
#include "decompress/window_copy.h"
#include "stream/bit_cursor.h"

namespace morvik {
namespace {

constexpr uint32_t kDictionarySize = 0x4000;
constexpr unsigned kMaxFollowers = 64;  // slots per set; a set holds at most 63
constexpr uint8_t kEscape = 144;

// B(N): bits of a follower index for a set of N bytes, the bit length of N - 1 but at least 1.
// An empty set never takes an index (its bytes come raw).
constexpr uint8_t kIndexBits[kMaxFollowers] = {8, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5,
                                               5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
                                               6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};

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
  return static_cast<uint8_t>(sets.followers[previous * kMaxFollowers + TakeBits(kIndexBits[n])]);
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

// The follower layer by the previous byte, laid out for reading a byte without a branch on its
// kind and with one load on the chain from a byte to the next: by the six bits after the flag,
// the follower their index names together with the bits the byte after that follower takes
// (a flag and an index; 0 for an empty set, whose bytes come as 8 raw bits without a flag). The
// bits a byte takes are then known before its own follower is looked up.
struct FastFollowers {
  uint8_t indexTaken[256];
  uint16_t follower[256][kMaxFollowers];  // follower | its indexTaken << 8
};

void PrepareFastFollowers(const FollowerSets& sets, FastFollowers& fast) {
  for (unsigned x = 0; x < 256; ++x) {
    const unsigned n = sets.size[x];
    fast.indexTaken[x] = static_cast<uint8_t>(n ? 1 + kIndexBits[n] : 0);
  }
  for (unsigned x = 0; x < 256; ++x) {
    const unsigned indexMask = (1u << kIndexBits[sets.size[x]]) - 1;
    for (unsigned i = 0; i < kMaxFollowers; ++i) {
      const unsigned follower = sets.followers[x * kMaxFollowers + (i & indexMask)] & 0xFF;
      fast.follower[x][i] = static_cast<uint16_t>(follower | fast.indexTaken[follower] << 8);
    }
  }
}

// `ifSet` when bit 0 of `flags` is set, else `ifClear`, without a branch: whether a byte comes raw
// is as good as random, and a mispredicted branch costs more than both lookups. Compilers turn
// the plain conditional into a branch here, hence the conditional move spelt out on x86.
inline unsigned SelectByBit0(uint64_t flags, unsigned ifSet, unsigned ifClear) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__("test $1, %b[flags]\n\tcmovnz %[ifSet], %[result]"
          : [result] "+r"(ifClear)
          : [ifSet] "r"(ifSet), [flags] "q"(static_cast<unsigned>(flags))
          : "cc");
  return ifClear;
#else
  return (flags & 1) ? ifSet : ifClear;
#endif
}

// The byte-level reader of the fast path: the last byte read and what the next byte's flag and
// index take (its context's indexTaken), and `held` bits at hand (at least 9 for each byte read),
// the next one in bit 0.
struct FollowerReader {
  const FastFollowers& f;
  uint64_t bits;
  unsigned held;
  unsigned previous;
  unsigned indexTaken;

  // ReadReducedByte on the bits at hand; the byte read is `previous` afterwards.
  void Take() {
    unsigned n;
    if (__builtin_expect(indexTaken == 0, 0)) {
      previous = static_cast<unsigned>(bits) & 0xFF;
      indexTaken = f.indexTaken[previous];
      n = 8;
    } else {
      const unsigned raw = static_cast<unsigned>(bits >> 1) & 0xFF;
      const unsigned entry =
          SelectByBit0(bits, raw | f.indexTaken[raw] << 8, f.follower[previous][(bits >> 1) & (kMaxFollowers - 1)]);
      n = SelectByBit0(bits, 9, indexTaken);
      previous = entry & 0xFF;
      indexTaken = entry >> 8;
    }
    bits >>= n;
    held -= n;
  }
};

// The longest escape sequence (144, V, E, D) in bits, and the most bytes one writes.
constexpr unsigned kSequenceBits = 4 * 9;
constexpr uint32_t kLongestMatch = 0x7F + 255 + 3;
// A sequence starts with a word's worth of input left at least, so that the word load topping up
// the bits before it stays within InputBuffer's slack (the bits held come before `next`).
constexpr uint32_t kLeastInputLeft = 64;

// Reads and applies whole escape sequences (a plain byte, 144,0, or a match) while their bits
// are in InputBuffer and their output fits the dictionary without a flush; the decoder must be
// between sequences. Nothing here can refill, flush or fail. The bits go through a local word
// topped up before each sequence, so that each byte's context and bits come from registers.
void DecodeSequences(EscapeDecoder& e, const FastFollowers& f, BitCursor& cursor, uint8_t& previousByte) {
  uint8_t* const dictionary = e.out.bytes;
  const uint8_t* const input = g_extract.inputBuffer;
  const unsigned lengthMask = e.lengthMask;
  const unsigned distanceShift = e.distanceShift;
  const unsigned distanceMask = e.distanceMask;
  constexpr uint32_t kLastStart = kDictionarySize - kLongestMatch - CircularWindow::kWordSize;
  const uint32_t start = e.out.pos;
  uint32_t pos = start;
  // Every byte written is one less to produce, so the bytes still to produce and the dictionary's
  // room end the loop at one position.
  uint32_t stop = pos;
  if (e.remaining > 0 && pos <= kLastStart) {
    const uint32_t room = kLastStart + 1 - pos;
    stop += static_cast<uint32_t>(e.remaining) < room ? static_cast<uint32_t>(e.remaining) : room;
  }
  // `next` is the first byte whose bits are not in r.bits.
  const uint8_t* next = input + (cursor.pos >> 3);
  FollowerReader r{f, Load64(next) >> (cursor.pos & 7), 56 - (cursor.pos & 7), previousByte,
                   f.indexTaken[previousByte]};
  next += 7;
  auto taken = [&] { return 8 * static_cast<uint32_t>(next - input) - r.held; };

  while (pos < stop) {
    // Sequences that the input left surely holds, at the most bits each; then look again.
    const uint32_t left = cursor.limit - taken();
    if (left < kLeastInputLeft) break;
    for (uint32_t count = (left - kLeastInputLeft) / kSequenceBits + 1; count > 0 && pos < stop; --count) {
      r.bits |= Load64(next) << r.held;
      next += (63 - r.held) >> 3;
      r.held |= 56;
      r.Take();
      if (r.previous != kEscape) {
        dictionary[pos++] = static_cast<uint8_t>(r.previous);
        continue;
      }
      r.Take();
      if (r.previous == 0) {
        dictionary[pos++] = kEscape;
        continue;
      }
      const unsigned v = r.previous;
      unsigned length = v & lengthMask;
      if (length == lengthMask) {
        r.Take();
        length += r.previous;
      }
      r.Take();
      const uint32_t distance = (((v >> distanceShift) & distanceMask) << 8) + r.previous + 1;
      length += 3;
      if (distance <= pos && distance >= CircularWindow::kWordSize) {
        CircularWindow::CopyWords(dictionary + pos, dictionary + pos - distance, length);
        pos += length;
      } else if (distance <= pos) {
        uint8_t* const to = dictionary + pos;
        const uint8_t* const from = to - distance;
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
        pos += length;
      } else {
        e.out.pos = pos;  // wraps or reaches before the start; no flush, as pos stays short of the end
        e.out.Copy((pos - distance) & 0xFFFF, length);
        pos = e.out.pos;
      }
    }
  }
  cursor.pos = taken();
  e.out.pos = pos;
  e.remaining -= static_cast<int32_t>(pos - start);
  previousByte = static_cast<uint8_t>(r.previous);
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
          DecodeSequences(e, *fast, cursor, previous);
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
          const unsigned indexBits = kIndexBits[n];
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
