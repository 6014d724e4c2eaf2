// Builds decode tables from arbitrary code lengths and checks every usable result against the
// canonical code by brute force, and the shape of a complete code's tables against the tables;
// also makes a chosen allocation fail. Leaks, overflows and wrong decodes all stop the run.
//
// Input: byte 0 = requested root width (low 5 bits), whether lengths are made to fit the code
// space (bit 5) and the longest length allowed (bits 6-7: 7, 9, 12 or 17; a 17 tests the length
// limit, and long incomplete codes are slow to build and check, so they come in a quarter of the
// inputs only); byte 1 = symbol layout (low 2 bits) and the allocation to fail (high 4 bits, 0:
// none); then one length per symbol.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "decompress/decode_table.h"
#include "tests/support/inflate_table_check.h"

namespace {

using namespace morvik;

const uint16_t kLengthBases[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                   35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t kDistanceBases[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,   33,
                                     49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
const uint16_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};

int g_allocations = 0;
int g_failAt = 0;
void* FailingAllocator(size_t count, size_t size) {
  ++g_allocations;
  return g_allocations == g_failAt ? nullptr : calloc(count, size);
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned requested = data[0] & 31;
  const bool fit = (data[0] & 32) != 0;
  const unsigned layout = data[1] & 3;
  g_failAt = data[1] >> 4;
  g_allocations = 0;
  const unsigned count = static_cast<unsigned>(size - 2 > 288 ? 288 : size - 2);

  uint16_t lengths[288];
  uint64_t used = 0;  // code space taken, in units of 2^-16
  for (unsigned s = 0; s < count; ++s) {
    static const unsigned kLongest[4] = {7, 9, 12, 17};
    uint16_t len = data[2 + s] % (kLongest[data[0] >> 6] + 1);
    if (fit) {
      len = len % 17;
      if (len != 0 && used + (uint64_t{1} << (16 - len)) > (uint64_t{1} << 16)) len = 0;
      if (len != 0) used += uint64_t{1} << (16 - len);
    }
    lengths[s] = len;
  }

  // Layouts: all simple; Deflate literal/length; based symbols after simple ones (distance-like);
  // based symbols without their lists.
  unsigned simpleCount = count;
  const uint16_t* bases = nullptr;
  const uint16_t* extra = nullptr;
  if (layout == 1 && count > 256) {
    simpleCount = 257;
    bases = kLengthBases;
    extra = kLengthExtra;
  } else if (layout == 1 || layout == 2) {
    simpleCount = count > 32 ? count - 32 : 0;
    bases = kDistanceBases;
    extra = kDistanceExtra;
  } else if (layout == 3) {
    simpleCount = count / 2;
  }
  bool missingLists = false;
  if (!bases)
    for (unsigned s = simpleCount; s < count; ++s) missingLists |= lengths[s] != 0;

  SetDecodeTableAllocator(g_failAt ? FailingAllocator : nullptr);
  DecodeEntry* table = reinterpret_cast<DecodeEntry*>(uintptr_t{16});  // must not be freed or used
  unsigned bits = requested;
  const int result = BuildDecodeTable(lengths, count, simpleCount, bases, extra, &table, &bits);
  SetDecodeTableAllocator(nullptr);

  const int expected = testing::ExpectedBuildResult(lengths, count);
  const bool allocationFailed = g_failAt != 0 && g_allocations >= g_failAt;
  Check((result == kBuildNoMemory) == allocationFailed);
  if (allocationFailed) {
    Check(table == nullptr);
    return 0;
  }
  if (expected == kBuildInvalid) {
    Check(result == kBuildInvalid);
    return 0;
  }
  if (missingLists) {
    Check(result == kBuildInvalid && table == nullptr);
    return 0;
  }
  Check(result == expected);
  if (table == nullptr) {
    Check(bits == 0);
    for (unsigned s = 0; s < count; ++s) Check(lengths[s] == 0);
    return 0;
  }
  unsigned minLen = 16, maxLen = 0;
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] == 0) continue;
    if (lengths[s] < minLen) minLen = lengths[s];
    if (lengths[s] > maxLen) maxLen = lengths[s];
  }
  Check(bits == (requested < minLen ? minLen : requested > maxLen ? maxLen : requested));
  Check(testing::CheckTableChain(table, bits).empty());
  Check(testing::CheckTableDecodes(lengths, count, simpleCount, bases, extra, table, bits, 4096, data[0]).empty());
  // The shape that stands in for these tables: the same answer, and where it is ready (complete
  // codes with a narrow enough root) the same tables and links.
  static DecodeTableShape shape;
  unsigned shapeBits = requested;
  Check(ShapeDecodeTable(lengths, count, &shapeBits, &shape) == result && shapeBits == bits);
  Check(!shape.ready || (result == kBuildComplete && bits <= DecodeTableShape::kMaxRootBits));
  if (shape.ready) Check(testing::CheckShapeOfTables(table, bits, shape).empty());
  FreeDecodeTable(table);
  return 0;
}
