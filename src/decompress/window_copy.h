// The output side of the sliding-dictionary methods (Unreduce, Explode): the first `size` bytes of
// Window are a circular dictionary, written from its first byte and flushed whole each time it
// fills. A match copies earlier output; one that reaches before the entry's first byte (while
// nothing has been flushed yet) reads zeros there.
#pragma once

#include <stdint.h>
#include <string.h>

#include "stream/bit_cursor.h"
#include "stream/extract_state.h"
#include "stream/unaligned_words.h"

namespace morvik {

struct CircularWindow {
  uint8_t* bytes;
  uint32_t size;      // a power of two, at most kWindowSize
  uint32_t pos = 0;   // next write position
  bool fresh = true;  // nothing flushed yet: what lies at and behind pos is before the entry's start

  static constexpr uint32_t kWordSize = 8;

  // Flushes when the dictionary is full; false when the write failed.
  bool Advance(uint32_t n) {
    pos += n;
    if (pos < size) return true;
    pos = 0;
    fresh = false;
    return FlushWindow(size);
  }

  bool Put(uint8_t b) {
    bytes[pos] = b;
    return Advance(1);
  }

  // Copies `length` bytes from `source` on (taken modulo the size), in at most three chunks,
  // split where either position reaches the dictionary's end. A chunk whose source lies at least
  // a chunk behind its destination moves as one block; any other goes byte by byte in ascending
  // order, so a match overlapping its own output repeats the recent bytes.
  bool Copy(uint32_t source, uint32_t length) {
    source &= size - 1;
    if (kLegacyFastPaths && source < pos && pos - source >= kWordSize && pos + length + kWordSize <= size) {
      CopyWords(bytes + pos, bytes + source, length);
      return Advance(length);
    }
    while (length > 0) {
      source &= size - 1;
      uint32_t chunk = size - (source > pos ? source : pos);
      if (chunk > length) chunk = length;
      length -= chunk;
      if (fresh && source >= pos) {
        memset(bytes + pos, 0, chunk);
      } else if (static_cast<int32_t>(pos) - static_cast<int32_t>(source) >= static_cast<int32_t>(chunk)) {
        memcpy(bytes + pos, bytes + source, chunk);
      } else {
        for (uint32_t i = 0; i < chunk; ++i) bytes[pos + i] = bytes[source + i];
      }
      source += chunk;
      if (!Advance(chunk)) return false;
    }
    return true;
  }

  // A match at least a word behind its destination, in whole words: each word is read after the
  // bytes it covers were written, so the result is that of copying in order. The last word may
  // write up to 7 bytes past the match, ahead of the output: those are the oldest bytes of the
  // dictionary, farther back than any match reaches, and are written again before being read.
  static void CopyWords(uint8_t* to, const uint8_t* from, uint32_t length) {
    for (uint32_t n = 0; n < length; n += kWordSize) Store64(to + n, Load64(from + n));
  }
};

}  // namespace morvik
