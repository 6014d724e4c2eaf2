// Methods 2 to 5 (Reduced with compression factor 1 to 4): two layers.
//  - Probabilistic follower sets: each byte is coded relative to the byte read before it, as an
//    index into that byte's set of likely followers, or raw.
//  - Below that, a byte stream where 144 escapes a match: 144,0 is a literal 144; 144,V[,E],D is
//    a match whose length comes from V's low bits (plus E when they are all ones) and whose
//    distance from V's high bits and D. The factor decides how V's bits are split.
// The dictionary is the first 16 KiB of window, used circularly.
#include <stdlib.h>
#include <string.h>

#include "decompress/methods.h"
#include "stream/bit_cursor.h"
#include "stream/unaligned_words.h"

namespace morvik {
namespace {

constexpr uint32_t kDictionarySize = 0x4000;
constexpr uint32_t kDictionaryMask = kDictionarySize - 1;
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

constexpr uint32_t kWordSize = 8;

struct ReduceOutput {
  uint8_t* window;
  uint32_t pos;  // next write position in the dictionary
  bool fresh;    // nothing flushed yet: what lies behind pos is before the entry's start
  bool failed;

  void Advance(uint32_t n) {
    pos += n;
    if (pos < kDictionarySize) return;
    if (!FlushWindow(kDictionarySize)) failed = true;
    pos = 0;
    fresh = false;
  }
  void Put(uint8_t b) {
    window[pos] = b;
    Advance(1);
  }
  // Copies `length` bytes from `source` on, in at most three chunks, split where either position
  // wraps. A source before the entry's first byte reads as zeros.
  void Copy(uint32_t source, int32_t length) {
    source &= kDictionaryMask;
    if (kLegacyFastPaths && source < pos && pos - source >= kWordSize &&
        pos + static_cast<uint32_t>(length) <= kDictionarySize) {
      // Most matches: behind the output by at least a word, and ending before the dictionary
      // does. Whole words give the same bytes as copying in order (each word is read after the
      // bytes it covers were written); the last may write past the match into bytes ahead of the
      // output, which are never read again before they are written (the longest distance is a
      // quarter of the dictionary), or into the unused rest of the window.
      for (int32_t n = 0; n < length; n += kWordSize) Store64(window + pos + n, Load64(window + source + n));
      Advance(static_cast<uint32_t>(length));
      return;
    }
    while (length > 0 && !failed) {
      source &= kDictionaryMask;
      uint32_t chunk = kDictionarySize - (source > pos ? source : pos);
      if (chunk > static_cast<uint32_t>(length)) chunk = static_cast<uint32_t>(length);
      length -= static_cast<int32_t>(chunk);
      if (fresh && source >= pos) {
        memset(window + pos, 0, chunk);
      } else if (static_cast<int32_t>(pos) - static_cast<int32_t>(source) < static_cast<int32_t>(chunk)) {
        // Overlap: bytes written by this match are read again, so copy strictly in order.
        for (uint32_t i = 0; i < chunk; ++i) window[pos + i] = window[source + i];
      } else {
        memcpy(window + pos, window + source, chunk);
      }
      source += chunk;
      Advance(chunk);
    }
  }
};

}  // namespace

ExtractResult ExpandReduced(int method) {
  ExtractState& s = g_extract;
  if (method < 2 || method > 5) return kExtractUnsupported;
  const unsigned factor = static_cast<unsigned>(method - 1);
  const unsigned lengthMask = 0xFFu >> factor;       // 0x7F, 0x3F, 0x1F, 0x0F
  const unsigned distanceShift = 8 - factor;         // V's bits above the length field
  const unsigned distanceMask = (1u << factor) - 1;  // 1, 3, 7, 15: distances up to 512..4096

  ResetInput();
  FollowerSets sets;
  sets.followers = static_cast<uint16_t*>(calloc(256 * kMaxFollowers, sizeof(uint16_t)));
  // Inflate reports a failed table allocation as 3 as well.
  if (!sets.followers) return kExtractReadError;
  LoadFollowerSets(sets);

  ReduceOutput out{s.window, 0, true, false};
  uint8_t previous = 0;  // the follower context: the last byte read, whatever it meant
  int state = 0;
  unsigned v = 0;
  unsigned length = 0;
  int32_t remaining = s.uncompressedSize;

  // One byte of the escaped stream.
  auto apply = [&](uint8_t c) {
    switch (state) {
      case 0:  // plain byte or escape
        if (c == kEscape) {
          state = 1;
        } else {
          out.Put(c);
          --remaining;
        }
        break;
      case 1:  // the byte after the escape: 0 for a literal 144, else V
        if (c == 0) {
          out.Put(kEscape);
          --remaining;
          state = 0;
        } else {
          v = c;
          length = v & lengthMask;
          state = length == lengthMask ? 2 : 3;
        }
        break;
      case 2:  // the length field was all ones: one more byte of length
        length += c;
        state = 3;
        break;
      default: {  // the low byte of the distance: the match is complete
        const int32_t matchLength = static_cast<int32_t>(length + 3);
        const uint32_t distance = (((v >> distanceShift) & distanceMask) << 8) + c + 1;
        remaining -= matchLength;
        out.Copy((out.pos - distance) & 0xFFFF, matchLength);
        state = 0;
        break;
      }
    }
    previous = c;
  };

  while (remaining > 0 && !s.inputExhausted && !s.abortRequested && !out.failed) {
    // Bytes whose bits are all in inputBuffer already: no refill can come between them, so the
    // end of input and the abort flag cannot change either.
    BitCursor cursor;
    if (cursor.Begin()) {
      constexpr unsigned kMostBits = 9;  // a flag bit and a raw byte
      while (cursor.Holds(kMostBits) && remaining > 0 && !out.failed) {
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
        apply(c);
      }
      cursor.End();
      if (remaining <= 0 || out.failed) break;
    }
    apply(ReadReducedByte(sets, previous));
  }

  ExtractResult result = kExtractOk;
  if (out.failed) {
    result = kExtractWriteError;
  } else if (s.abortRequested) {
    result = kExtractAborted;
  } else if (!FlushWindow(out.pos)) {
    result = kExtractWriteError;
  }
  free(sets.followers);
  return result;
}

}  // namespace morvik
