// Method 1 (Shrunk): dynamic LZW with 9- to 13-bit codes. The compressor alone decides when the
// code size grows (control code 256 followed by 1) and when the dictionary drops its leaves
// (256 followed by 2), so the decoder only follows orders.
//
// The method needs no memory of its own; window holds everything, and exactly fills it:
//   [0, 767)         output staging, flushed whenever it is full
//   [767, 16639)     prefix of codes 257..8192, signed 16-bit: in use >= 0, free = -(next free)
//   [16639, 24575)   suffix byte of codes 257..8192
//   [24575, 32768)   expansion stack, slots 0..8192, filled from 8192 downwards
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

// Codes are read through a cursor while their bits are in inputBuffer already, the usual way
// (NeedBits, with a refill) otherwise; each is charged to the budget.
struct CodeReader {
  BitCursor cursor;
  bool fast;
  int64_t budget;

  int Read(unsigned size) {
    budget -= size;
    if (kLegacyFastPaths && fast && cursor.Holds(size)) {
      const int code = static_cast<int>(cursor.Peek() & ((1u << size) - 1));
      cursor.Skip(size);
      return code;
    }
    if (kLegacyFastPaths && fast) cursor.End();
    NeedBits(size);
    const int code = static_cast<int>(g_extract.bitBuffer & kBitMask[size]);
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
  ExtractState& s = g_extract;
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

}  // namespace

ExtractResult ExpandShrunk() {
  ExtractState& s = g_extract;
  // Without its compressed size the method cannot tell where its data ends.
  if (s.compressedSize == kDeferredSizeMarker) return kExtractUnsupported;

  ResetInput();
  ShrinkDictionary d{s.window, 0, kFirstEntry, kControlCode};
  memset(d.window, 0, kWindowSize);
  for (int code = kFirstEntry; code <= kLastEntry; ++code) d.SetPrefix(code, -(code + 1));

  // 64 bits, so that entries of 256 MiB and more still have a budget.
  CodeReader in{{}, false, static_cast<int64_t>(s.compressedSize) * 8};
  // An entry too short to hold one code (an empty file in particular) decodes to nothing.
  if (in.budget < kInitialCodeSize) return FlushWindow(0) ? kExtractOk : kExtractWriteError;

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
