// Method 1 (Shrunk): dynamic LZW with 9- to 13-bit codes. The compressor alone decides when the
// code size grows (control code 256 followed by 1) and when the dictionary drops its leaves
// (256 followed by 2), so the decoder only follows orders.
//
// The method needs no memory of its own; the window holds everything, and exactly fills it:
//   [0, 767)         output staging, flushed whenever it is full
//   [767, 16639)     prefix of codes 257..8192, signed 16-bit: in use >= 0, free = -(next free)
//   [16639, 24575)   suffix byte of codes 257..8192
//   [24575, 32768)   expansion stack, slots 0..8192, filled from 8192 downwards
#include <stdlib.h>
#include <string.h>

#include "decompress/methods.h"
#include "stream/bit_cursor.h"
#include "stream/unaligned_words.h"

namespace morvik {
namespace {

constexpr uint32_t kStagingSize = 767;
constexpr uint32_t kPrefixStart = 767;
constexpr uint32_t kSuffixStart = 16639;
constexpr uint32_t kStackStart = 24575;

constexpr int kControlCode = 256;
constexpr int kFirstEntry = 257;
constexpr int kLastEntry = 8192;
constexpr int kNoFreeEntry = 8193;
constexpr int kStackTop = 8192;
constexpr unsigned kInitialCodeSize = 9;
constexpr unsigned kMaxCodeSize = 13;

static_assert(kPrefixStart + 2 * (kLastEntry - kFirstEntry + 1) == kSuffixStart, "prefix table size");
static_assert(kSuffixStart + (kLastEntry - kFirstEntry + 1) == kStackStart, "suffix table size");
static_assert(kStackStart + kStackTop + 1 == kWindowSize, "the stack ends with the window");

struct ShrinkDictionary {
  uint8_t* window;
  uint32_t staged;  // bytes waiting in the staging area
  int freeHead;     // lowest free entry, kNoFreeEntry when the dictionary is full
  // Highest entry ever defined. The entries above it still form the initial ascending free
  // chain, so a partial clear only needs to look at the entries up to here.
  int highWater;

  // The prefix table starts at an odd offset, so its entries are copied, never dereferenced.
  int Prefix(int code) const {
    int16_t value;
    memcpy(&value, window + kPrefixStart + 2 * (code - kFirstEntry), sizeof value);
    return value;
  }
  void SetPrefix(int code, int value) {
    const int16_t stored = static_cast<int16_t>(value);
    memcpy(window + kPrefixStart + 2 * (code - kFirstEntry), &stored, sizeof stored);
  }
  uint8_t& Suffix(int code) { return window[kSuffixStart + (code - kFirstEntry)]; }
  uint8_t* Stack() { return window + kStackStart; }
  bool IsFree(int code) const { return Prefix(code) < 0; }
};

// Output goes through the staging area in pieces of 767 bytes.
bool PutShrunkByte(ShrinkDictionary& d, uint8_t b) {
  d.window[d.staged++] = b;
  if (d.staged < kStagingSize) return true;
  d.staged = 0;
  return FlushWindow(kStagingSize);
}

// 256,2: every entry in use that is no other entry's prefix (a leaf) becomes free. The free list
// is rebuilt in ascending order so that re-use starts with the lowest free entry. The stack is
// empty between codes, so it serves as the table of entries that still have children.
void PartialClear(ShrinkDictionary& d) {
  uint8_t* hasChild = d.Stack();
  memset(hasChild, 0, static_cast<size_t>(d.highWater - kControlCode));
  for (int code = kFirstEntry; code <= d.highWater; ++code) {
    const int prefix = d.Prefix(code);
    if (prefix >= kFirstEntry) hasChild[prefix - kFirstEntry] = 1;
  }
  int next = d.highWater < kLastEntry ? d.highWater + 1 : kNoFreeEntry;
  for (int code = d.highWater; code >= kFirstEntry; --code) {
    if (d.IsFree(code) || !hasChild[code - kFirstEntry]) {
      d.SetPrefix(code, -next);
      next = code;
    }
  }
  d.freeHead = next;
}

// Codes are read through a cursor while their bits are in InputBuffer already, the usual way
// (NeedBits, with a refill) otherwise; each is charged to the budget.
struct CodeReader {
  BitCursor cursor;
  bool fast;
  int64_t budget;

  // Whether the next `size` bits come from the cursor (no refill can happen in between).
  bool Ready(unsigned size) const { return kLegacyFastPaths && fast && cursor.Holds(size); }

  int Read(unsigned size) {
    budget -= size;
    if (kLegacyFastPaths && fast && cursor.Holds(size)) {
      const int code = static_cast<int>(cursor.Peek() & ((1u << size) - 1));
      cursor.Skip(size);
      return code;
    }
    if (kLegacyFastPaths && fast) cursor.End();
    NeedBits(size);
    const int code = static_cast<int>(g_extract.bitBuffer & BitMask(size));
    DropBits(size);
    fast = cursor.Begin();
    return code;
  }
  // Leaves the input state as NeedBits/DropBits would have.
  void End() const {
    if (kLegacyFastPaths && fast) cursor.End();
  }
};

// Appends the bytes of an expanded code to the staging area, flushing it whenever it is full.
bool PutShrunkBytes(ShrinkDictionary& d, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    uint32_t chunk = kStagingSize - d.staged;
    if (chunk > count) chunk = count;
    memcpy(d.window + d.staged, bytes, chunk);
    d.staged += chunk;
    bytes += chunk;
    count -= chunk;
    if (d.staged == kStagingSize) {
      d.staged = 0;
      if (!FlushWindow(kStagingSize)) return false;
    }
  }
  return true;
}

constexpr uint32_t kWordSize = 8;

// Copies the `count` (>= 1) bytes that end at `end`, the window's end, in words, none read past
// `end`; up to a word past `to + count` may be written.
inline void CopyFromStack(uint8_t* to, const uint8_t* from, uint32_t count, const uint8_t* end) {
  if (count < kWordSize) {
    Store64(to, Load64(end - kWordSize) >> (8 * (kWordSize - count)));
    return;
  }
  for (uint32_t n = 0; n + kWordSize < count; n += kWordSize) Store64(to + n, Load64(from + n));
  Store64(to + count - kWordSize, Load64(end - kWordSize));
}

// Everything after the first code, until the budget cannot hold another code or an abort.
ExtractResult DecodeShrunkCodes(ShrinkDictionary& d, CodeReader& in, int previous, uint8_t firstByte) {
  ExtractState& s = State();
  unsigned codeSize = kInitialCodeSize;
  uint8_t* stack = d.Stack();
  while (!s.abortRequested && in.budget >= codeSize) {
    int code = in.Read(codeSize);

    if (code == kControlCode) {
      // A control code without room for its argument can only be a cut-off entry.
      if (in.budget < codeSize) return kExtractBadData;
      const int order = in.Read(codeSize);
      if (order == 1) {
        if (++codeSize > kMaxCodeSize) return kExtractBadData;
      } else if (order == 2) {
        PartialClear(d);
      } else {
        return kExtractBadData;
      }
      continue;
    }

    const int incoming = code;
    if (code < kControlCode) {
      firstByte = static_cast<uint8_t>(code);
      if (!PutShrunkByte(d, firstByte)) return kExtractWriteError;
    } else {
      int top = kStackTop;
      // A free code is the entry about to be defined: the previous string plus its own first byte.
      if (d.IsFree(code)) {
        stack[top--] = firstByte;
        code = previous;
      }
      // Walk the prefix chain back to a single byte, collecting the suffixes in reverse. Damaged
      // data can make the chain longer than any real string, or circular: stop at the stack's end.
      while (code > kControlCode) {
        if (top < 0) return kExtractBadData;
        stack[top--] = d.Suffix(code);
        code = d.Prefix(code);
      }
      firstByte = static_cast<uint8_t>(code);
      const uint32_t count = static_cast<uint32_t>(kStackTop - top);
      if (kLegacyFastPaths && d.staged + 1 + count + kWordSize < kStagingSize) {
        // Well inside the staging area (the word copy may write a word past the string's end).
        d.window[d.staged] = firstByte;
        CopyFromStack(d.window + d.staged + 1, stack + top + 1, count, stack + kStackTop + 1);
        d.staged += 1 + count;
      } else if (!PutShrunkByte(d, firstByte) || !PutShrunkBytes(d, stack + top + 1, count)) {
        return kExtractWriteError;
      }
    }

    if (d.freeHead <= kLastEntry) {
      const int entry = d.freeHead;
      if (entry > d.highWater) d.highWater = entry;
      d.freeHead = -d.Prefix(entry);
      d.SetPrefix(entry, previous);
      d.Suffix(entry) = firstByte;
    }
    previous = incoming;
  }
  return kExtractOk;
}

// ---- The fast decoder (the x86-64 builds) ----
//
// The same dictionary, prefix for prefix and free list for free list, with side tables the
// window has no room for. A well-formed stream defines an entry only as the previous code's
// string plus one byte, so every entry's string has been written out already: the decoder keeps
// where (in a linear history of the output) and how long, and copies it from there instead of
// walking its prefix chain. That holds while every entry is defined on a previous code that is a
// single byte or an entry in use ("regular" streams); damaged data that names free entries makes
// strings depend on what those entries become later, and from the first such code on the decoder
// walks prefix chains as the window layout does. Output leaves in the same pieces of 767 bytes,
// several pieces to a write (the same bytes reach the file whatever ends the entry).

constexpr uint32_t kHistorySize = 1u << 17;
constexpr uint32_t kHistoryKept = 1u << 15;  // bytes a full history keeps when it slides
// One code writes at most the first byte and a full stack, plus a word copy's overshoot.
constexpr uint32_t kHistorySlack = kStackTop + 2 + 2 * kWordSize;
constexpr unsigned kBitmapWords = kLastEntry / 64 + 1;

struct FastShrinkTables {
  int16_t prefix[kLastEntry + 1];  // by code, as the window's prefix table
  uint8_t suffix[kLastEntry + 1];
  uint16_t children[kLastEntry + 1];  // entries in use whose prefix is this code
  int32_t position[kLastEntry + 1];   // where an entry's string was last written; < 0: slid out
  uint16_t length[kLastEntry + 1];
  uint64_t leaves[kBitmapWords];  // entries in use with no children: what a partial clear frees
  uint64_t freeing[kBitmapWords];
  uint8_t stack[kStackTop + 1];
  uint8_t history[kHistorySize + kHistorySlack];
};

inline void SetBit(uint64_t* bits, int n) { bits[n >> 6] |= uint64_t{1} << (n & 63); }

struct FastShrink {
  FastShrinkTables& t;
  int freeHead = kFirstEntry;
  int highWater = kControlCode;

  bool InUse(int code) const { return t.prefix[code] >= 0; }

  // 256,2, as PartialClear does it, but from the leaves kept as entries are defined: every leaf
  // and every free code up to the highest entry defined go into one ascending free list, and
  // the prefix of each leaf freed loses a child (a prefix is never a leaf itself, so this does
  // not change what this clear frees).
  void PartialClear() {
    const unsigned words = static_cast<unsigned>(highWater) / 64 + 1;
    memcpy(t.freeing, t.leaves, words * sizeof(uint64_t));
    memset(t.leaves, 0, words * sizeof(uint64_t));
    for (int code = freeHead; code <= highWater; code = -t.prefix[code]) SetBit(t.freeing, code);
    int next = highWater < kLastEntry ? highWater + 1 : kNoFreeEntry;
    for (unsigned w = words; w-- > 0;) {
      for (uint64_t bits = t.freeing[w]; bits;) {
        const unsigned top = 63 - static_cast<unsigned>(__builtin_clzll(bits));
        bits ^= uint64_t{1} << top;
        const int code = static_cast<int>(64 * w + top);
        // Without branches: a prefix that is a single byte (or none) counts against code 256,
        // which is never in use.
        const int prefix = t.prefix[code];
        const int counted = prefix >= kFirstEntry ? prefix : kControlCode;
        const bool leaf = (--t.children[counted] == 0) & (t.prefix[counted] >= 0);
        t.leaves[counted >> 6] |= static_cast<uint64_t>(leaf) << (counted & 63);
        t.prefix[code] = static_cast<int16_t>(-next);
        next = code;
      }
    }
    freeHead = next;
  }

  // Defines the next free entry (if any) as `previous` plus `last`; false when none is free.
  bool Define(int previous, uint8_t last, int& entry) {
    if (freeHead > kLastEntry) return false;
    entry = freeHead;
    if (entry > highWater) highWater = entry;
    freeHead = -t.prefix[entry];
    t.prefix[entry] = static_cast<int16_t>(previous);
    t.suffix[entry] = last;
    // Without branches (whether a prefix had children is as good as random): a prefix that is a
    // single byte counts against code 256, which is never in use nor a leaf.
    const int counted = previous >= kFirstEntry ? previous : kControlCode;
    const uint64_t hadNone = t.children[counted]++ == 0;
    t.leaves[counted >> 6] &= ~(hadNone << (counted & 63));
    t.leaves[entry >> 6] |= static_cast<uint64_t>(t.children[entry] == 0) << (entry & 63);
    return true;
  }
};

// Copies a string written earlier in the history, `n` bytes from `from`, which ends at or before
// `to`; writes up to two words past `to + n` (the bytes read past the string's end only land there).
inline void CopyFromHistory(uint8_t* to, const uint8_t* from, uint32_t n) {
  Store64(to, Load64(from));
  Store64(to + kWordSize, Load64(from + kWordSize));
  for (uint32_t i = 2 * kWordSize; i < n; i += kWordSize) Store64(to + i, Load64(from + i));
}

// Complete pieces of the staging area go out several to a write, as a write costs far more than
// its bytes; what an observer can see stays as it was piece by piece. Every piece completed
// before a refill is in the file when the refill happens (its progress report and message pump
// see the output so far), and so it is when the entry ends, whatever ends it. The pieces under
// the output cap go together, and the one that would pass it alone and at once, to be refused
// there as before.
constexpr uint32_t kFlushBatch = kWindowSize / kStagingSize * kStagingSize;

// Flushes `n` bytes from `from`: whole pieces, the last one perhaps short.
bool FlushStaged(const uint8_t* from, uint32_t n) {
  ExtractState& s = State();
  const uint64_t room = s.outputLimit - s.bytesWritten;
  uint32_t fits = n <= room ? n : static_cast<uint32_t>(room / kStagingSize * kStagingSize);
  n -= fits;
  while (fits > 0) {
    const uint32_t chunk = fits < kFlushBatch ? fits : kFlushBatch;
    memcpy(s.window, from, chunk);
    if (!FlushWindow(chunk)) return false;
    from += chunk;
    fits -= chunk;
  }
  if (n == 0) return true;
  const uint32_t piece = n < kStagingSize ? n : kStagingSize;
  memcpy(s.window, from, piece);
  return FlushWindow(piece);
}

// The staged bytes at which the complete pieces must go out: a batch, or fewer when one more
// piece would pass the output cap.
uint32_t FlushThreshold() {
  const ExtractState& s = State();
  const uint64_t room = s.outputLimit - s.bytesWritten;
  return room >= kFlushBatch ? kFlushBatch : static_cast<uint32_t>(room / kStagingSize * kStagingSize) + kStagingSize;
}

// Everything from the first code on, into f.t.history; `out` and `flushed` say how far (also when
// it ends on damaged data). The pieces still staged at the end are the caller's to flush.
ExtractResult DecodeShrunkFast(FastShrink& f, CodeReader& in, uint32_t& outEnd, uint32_t& flushedEnd) {
  ExtractState& s = State();
  FastShrinkTables& t = f.t;
  uint8_t* const history = t.history;
  unsigned codeSize = kInitialCodeSize;
  uint32_t out = 0;
  uint32_t flushed = 0;
  uint32_t flushAt = FlushThreshold();
  ExtractResult result = kExtractOk;
  // The complete pieces staged go out before a read that may refill.
  auto flushPieces = [&] {
    const uint32_t pieces = (out - flushed) / kStagingSize * kStagingSize;
    if (!FlushStaged(history + flushed, pieces)) return false;
    flushed += pieces;
    flushAt = FlushThreshold();
    return true;
  };

  // The first code stands for its low 8 bits whatever it is; as a prefix it names itself, which
  // a well-formed stream only does with a single byte.
  int previous = in.Read(kInitialCodeSize);
  uint8_t firstByte = static_cast<uint8_t>(previous);
  uint32_t previousPos = 0;  // where the previous code's string was written, and its length
  uint32_t previousLength = 1;
  bool regular = previous < kControlCode;
  history[out++] = firstByte;

  while (!s.abortRequested && in.budget >= codeSize) {
    if (!in.Ready(codeSize) && !flushPieces()) return kExtractWriteError;
    int code = in.Read(codeSize);
    if (code == kControlCode) {
      // A control code without room for its argument can only be a cut-off entry.
      if (in.budget < codeSize) {
        result = kExtractBadData;
        break;
      }
      if (!in.Ready(codeSize) && !flushPieces()) return kExtractWriteError;
      const int order = in.Read(codeSize);
      if (order == 1 && codeSize < kMaxCodeSize) {
        ++codeSize;
      } else if (order == 2) {
        f.PartialClear();
        // A previous code freed by the clear names a string the next entry cannot be copied from.
        if (previous >= kFirstEntry && !f.InUse(previous)) regular = false;
      } else {
        result = kExtractBadData;
        break;
      }
      continue;
    }

    const int incoming = code;
    uint8_t* const to = history + out;
    uint32_t length;
    if (code < kControlCode) {
      firstByte = static_cast<uint8_t>(code);
      *to = firstByte;
      length = 1;
    } else if (regular && f.InUse(code)) {
      length = t.length[code];
      const int32_t from = t.position[code];
      if (from >= 0) {
        CopyFromHistory(to, history + from, length);
      } else {
        for (uint32_t i = length - 1; i > 0; --i) {
          to[i] = t.suffix[code];
          code = t.prefix[code];
        }
        *to = static_cast<uint8_t>(code);
      }
      firstByte = *to;
      t.position[incoming] = static_cast<int32_t>(out);
    } else if (regular) {
      // The entry about to be defined: the previous string plus its own first byte. Any other
      // free code stays free and becomes the next entry's prefix.
      CopyFromHistory(to, history + previousPos, previousLength);
      to[previousLength] = firstByte;
      length = previousLength + 1;
      if (code != f.freeHead) regular = false;
    } else {
      // From here on strings are what their prefix chains say when they are used. Damaged data
      // can make a chain longer than any real string, or circular: stop at the stack's end.
      regular = false;
      uint8_t* const stack = t.stack;
      int top = kStackTop;
      if (!f.InUse(code)) {
        stack[top--] = firstByte;
        code = previous;
      }
      while (code > kControlCode && top >= 0) {
        stack[top--] = t.suffix[code];
        code = t.prefix[code];
      }
      if (code > kControlCode) {
        result = kExtractBadData;
        break;
      }
      firstByte = static_cast<uint8_t>(code);
      *to = firstByte;
      length = 1 + static_cast<uint32_t>(kStackTop - top);
      memcpy(to + 1, stack + top + 1, length - 1);
    }

    int entry;
    if (f.Define(previous, firstByte, entry)) {
      t.position[entry] = static_cast<int32_t>(previousPos);
      t.length[entry] = static_cast<uint16_t>(previousLength + 1);
    }
    previous = incoming;
    previousPos = out;
    previousLength = length;
    out += length;

    if (out - flushed >= flushAt && !flushPieces()) return kExtractWriteError;
    if (out >= kHistorySize) {
      // The history keeps its last bytes; strings that slide out are walked instead.
      const uint32_t shift = out - kHistoryKept;
      memmove(history, history + shift, kHistoryKept);
      out -= shift;
      flushed -= shift;
      previousPos -= shift;
      for (int c = kFirstEntry; c <= f.highWater; ++c) {
        const int32_t p = t.position[c] - static_cast<int32_t>(shift);
        t.position[c] = p < 0 ? -1 : p;
      }
    }
  }
  outEnd = out;
  flushedEnd = flushed;
  return result;
}

// False when the tables could not be allocated (the window layout decodes the entry instead).
bool ExpandShrunkFast(CodeReader& in, ExtractResult& result) {
  FastShrinkTables* tables = static_cast<FastShrinkTables*>(malloc(sizeof(FastShrinkTables)));
  if (!tables) return false;
  for (int code = kFirstEntry; code <= kLastEntry; ++code) tables->prefix[code] = static_cast<int16_t>(-(code + 1));
  tables->prefix[kControlCode] = -1;
  memset(tables->suffix, 0, sizeof tables->suffix);
  memset(tables->children, 0, sizeof tables->children);
  memset(tables->leaves, 0, sizeof tables->leaves);
  FastShrink f{*tables};
  uint32_t out = 0, flushed = 0;
  result = DecodeShrunkFast(f, in, out, flushed);
  in.End();
  if (result != kExtractWriteError) {
    // Whatever ended the decoding, the pieces complete before it go out, as they would have one by one.
    const uint32_t pieces = (out - flushed) / kStagingSize * kStagingSize;
    if (!FlushStaged(tables->history + flushed, pieces)) {
      result = kExtractWriteError;
    } else if (result == kExtractOk) {
      flushed += pieces;
      if (g_extract.abortRequested) {
        result = kExtractAborted;
      } else {
        memcpy(g_extract.window, tables->history + flushed, out - flushed);
        if (!FlushWindow(out - flushed)) result = kExtractWriteError;
      }
    }
  }
  free(tables);
  return true;
}

}  // namespace

ExtractResult ExpandShrunk() {
  ExtractState& s = State();
  // Without its compressed size the method cannot tell where its data ends.
  if (s.compressedSize == kDeferredSizeMarker) return kExtractUnsupported;

  ResetInput();
  // 64 bits, so that entries of 256 MiB and more still have a budget.
  CodeReader in{{}, false, static_cast<int64_t>(s.compressedSize) * 8};
  // An entry too short to hold one code (an empty file in particular) decodes to nothing.
  if (in.budget < kInitialCodeSize) return FlushWindow(0) ? kExtractOk : kExtractWriteError;

  ExtractResult fastResult;
  if (kLegacyFastPaths && !g_legacyFastPathsOff && ExpandShrunkFast(in, fastResult)) return fastResult;

  ShrinkDictionary d{s.window, 0, kFirstEntry, kControlCode};
  memset(d.window, 0, kWindowSize);
  for (int code = kFirstEntry; code <= kLastEntry; ++code) d.SetPrefix(code, -(code + 1));

  // The first code has no predecessor, adds no entry, and stands for its low 8 bits whatever it is.
  const int first = in.Read(kInitialCodeSize);
  const uint8_t firstByte = static_cast<uint8_t>(first);
  ExtractResult result = PutShrunkByte(d, firstByte) ? DecodeShrunkCodes(d, in, first, firstByte) : kExtractWriteError;
  in.End();
  if (result != kExtractOk) return result;

  if (s.abortRequested) return kExtractAborted;
  return FlushWindow(d.staged) ? kExtractOk : kExtractWriteError;
}

}  // namespace morvik
