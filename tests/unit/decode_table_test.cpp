#include "decompress/decode_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/inflate_table_check.h"

namespace morvik {
namespace {

using testing::CheckShapeOfTables;
using testing::CheckTableChain;
using testing::CheckTableDecodes;
using testing::DecodePattern;
using testing::ExpectedBuildResult;

// Deflate's length and distance lists (RFC 1951 3.2.5), with 286/287 and 30/31 marked invalid.
const uint16_t kLengthBases[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                   35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t kDistanceBases[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,   33,
                                     49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
const uint16_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};

// Counts the table blocks a build allocates, and can make the n-th allocation fail. Its blocks
// are zeroed (the builder's own are not), so an entry the build left unwritten shows as Bits 0.
int g_allocations = 0;
int g_failAt = 0;  // 0: never
void* CountingAllocator(size_t count, size_t size) {
  ++g_allocations;
  if (g_failAt != 0 && g_allocations == g_failAt) return nullptr;
  return calloc(count, size);
}
struct AllocatorHook {
  AllocatorHook(int failAt = 0) {
    g_allocations = 0;
    g_failAt = failAt;
    SetDecodeTableAllocator(CountingAllocator);
  }
  ~AllocatorHook() { SetDecodeTableAllocator(nullptr); }
};

DecodeEntry* const kUntouched = reinterpret_cast<DecodeEntry*>(uintptr_t{0x1234});

std::vector<uint16_t> FixedLiteralLengths() {
  std::vector<uint16_t> lengths(288);
  for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return lengths;
}

// Builds, checks result and width, and runs both brute-force checks on a usable table.
void BuildAndCheck(const std::vector<uint16_t>& lengths, unsigned simpleCount, const uint16_t* bases,
                   const uint16_t* extra, unsigned requestedBits, int* result, unsigned* usedBits) {
  AllocatorHook hook;
  DecodeEntry* table = nullptr;
  unsigned bits = requestedBits;
  const unsigned count = static_cast<unsigned>(lengths.size());
  *result = BuildDecodeTable(lengths.data(), count, simpleCount, bases, extra, &table, &bits);
  *usedBits = bits;
  EXPECT_EQ(*result, ExpectedBuildResult(lengths.data(), count));
  if (table) {
    EXPECT_EQ(CheckTableChain(table, bits), "");
    EXPECT_EQ(CheckTableDecodes(lengths.data(), count, simpleCount, bases, extra, table, bits), "");
  }
  FreeDecodeTable(table);
}

// --- Degenerate codes -------------------------------------------------------------------------

TEST(DecodeTable, EmptyCodeYieldsNoTableAndNoWidth) {
  const std::vector<uint16_t> lengths(30, 0);
  DecodeEntry* table = kUntouched;
  unsigned bits = 6;
  AllocatorHook hook;
  EXPECT_EQ(BuildDecodeTable(lengths.data(), 30, 0, kDistanceBases, kDistanceExtra, &table, &bits), kBuildComplete);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(g_allocations, 0);
}

TEST(DecodeTable, SingleOneBitCodeIsCompleteAndItsSparePatternIsInvalid) {
  std::vector<uint16_t> lengths(19, 0);
  lengths[7] = 1;
  DecodeEntry* table = nullptr;
  unsigned bits = 7;
  ASSERT_EQ(BuildDecodeTable(lengths.data(), 19, 19, nullptr, nullptr, &table, &bits), kBuildComplete);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(bits, 1u);
  EXPECT_EQ(DecodeTableWidth(table), 1u);
  EXPECT_EQ(table[0].op, kOpLiteral);
  EXPECT_EQ(table[0].value, 7);
  EXPECT_EQ(table[0].bits, 1);
  EXPECT_EQ(table[1].op, kOpInvalid);
  FreeDecodeTable(table);
}

TEST(DecodeTable, OverSubscribedCodesAreRejectedBeforeAnyAllocation) {
  const std::vector<std::vector<uint16_t>> cases = {
      {1, 1, 1},        // three 1-bit codes
      {1, 2, 2, 2},     // one too many at the longest length
      {2, 2, 2, 2, 3},  // full at 2 bits, then more
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 16},
  };
  for (const auto& lengths : cases) {
    AllocatorHook hook;
    DecodeEntry* table = kUntouched;
    unsigned bits = 9;
    EXPECT_EQ(
        BuildDecodeTable(lengths.data(), static_cast<unsigned>(lengths.size()), 256, nullptr, nullptr, &table, &bits),
        kBuildInvalid);
    EXPECT_EQ(table, kUntouched);
    EXPECT_EQ(g_allocations, 0);
  }
}

TEST(DecodeTable, LengthAbove16IsRejectedWithNoTableAndNoWidth) {
  std::vector<uint16_t> lengths(10, 4);
  lengths[3] = 17;
  DecodeEntry* table = kUntouched;
  unsigned bits = 9;
  AllocatorHook hook;
  EXPECT_EQ(BuildDecodeTable(lengths.data(), 10, 10, nullptr, nullptr, &table, &bits), kBuildInvalid);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(g_allocations, 0);
}

TEST(DecodeTable, MoreThan288SymbolsAreRejected) {
  const std::vector<uint16_t> lengths(289, 9);
  DecodeEntry* table = kUntouched;
  unsigned bits = 9;
  EXPECT_EQ(BuildDecodeTable(lengths.data(), 289, 289, nullptr, nullptr, &table, &bits), kBuildInvalid);
  EXPECT_EQ(table, nullptr);
}

// --- Lookup width -----------------------------------------------------------------------------

TEST(DecodeTable, RootWidthIsClampedToTheShortestAndLongestCode) {
  struct Case {
    std::vector<uint16_t> lengths;
    unsigned requested, expected;
  };
  std::vector<Case> cases = {
      {std::vector<uint16_t>(128, 7), 9, 7},  // wider than the longest code
      {std::vector<uint16_t>(256, 8), 7, 8},  // narrower than the shortest code
      {std::vector<uint16_t>(256, 8), 0, 8},
      {{1, 2, 3, 3}, 16, 3},
      {{1, 2, 3, 3}, 2, 2},  // in between: kept, the 3-bit codes go to a sub-table
  };
  for (const Case& c : cases) {
    int result;
    unsigned bits;
    BuildAndCheck(c.lengths, static_cast<unsigned>(c.lengths.size()), nullptr, nullptr, c.requested, &result, &bits);
    EXPECT_EQ(bits, c.expected) << "requested " << c.requested;
  }
}

// --- Deflate's fixed codes --------------------------------------------------------------------

TEST(DecodeTable, FixedDistanceCodeIsIncompleteWithThePatternsOf30And31Invalid) {
  const std::vector<uint16_t> lengths(30, 5);
  DecodeEntry* table = nullptr;
  unsigned bits = 5;
  ASSERT_EQ(BuildDecodeTable(lengths.data(), 30, 0, kDistanceBases, kDistanceExtra, &table, &bits), kBuildIncomplete);
  EXPECT_EQ(bits, 5u);
  // Codes 11110 and 11111 (30 and 31), read first bit first: 0b01111 and 0b11111.
  EXPECT_EQ(table[0x0F].op, kOpInvalid);
  EXPECT_EQ(table[0x1F].op, kOpInvalid);
  EXPECT_EQ(table[0].value, 1);  // code 00000 is distance symbol 0
  EXPECT_EQ(CheckTableDecodes(lengths.data(), 30, 0, kDistanceBases, kDistanceExtra, table, bits), "");
  FreeDecodeTable(table);
}

TEST(DecodeTable, FixedLiteralCodeReachesItsLongCodesThroughSubTablesBelowA7BitRoot) {
  const std::vector<uint16_t> lengths = FixedLiteralLengths();
  DecodeEntry* table = nullptr;
  unsigned bits = 7;
  ASSERT_EQ(BuildDecodeTable(lengths.data(), 288, 257, kLengthBases, kLengthExtra, &table, &bits), kBuildComplete);
  EXPECT_EQ(bits, 7u);
  EXPECT_EQ(DecodeTableWidth(table), 7u);
  // Each 7-bit prefix of the 8-bit codes holds two of them (a 1-bit table), of the 9-bit codes
  // four (a 2-bit table): 152 / 2 + 112 / 4 sub-tables, nothing wider than needed.
  int oneBit = 0, twoBit = 0, other = 0;
  for (const DecodeEntry* t = NextDecodeTable(table); t; t = NextDecodeTable(t)) {
    const unsigned width = DecodeTableWidth(t);
    (width == 1 ? oneBit : width == 2 ? twoBit : other)++;
  }
  EXPECT_EQ(oneBit, 76);
  EXPECT_EQ(twoBit, 28);
  EXPECT_EQ(other, 0);
  // End of block is the all-zero 7-bit code and resolves in the root.
  EXPECT_EQ(table[0].op, kOpEndOfBlock);
  EXPECT_EQ(table[0].bits, 7);
  // 286 and 287 have codes but decode as invalid through their extra-bits mark.
  EXPECT_EQ(CheckTableChain(table, bits), "");
  EXPECT_EQ(CheckTableDecodes(lengths.data(), 288, 257, kLengthBases, kLengthExtra, table, bits), "");
  FreeDecodeTable(table);
}

// --- Lists for non-simple symbols -------------------------------------------------------------

TEST(DecodeTable, UsedNonSimpleSymbolWithoutBaseListsFailsAndFreesWhatWasBuilt) {
  std::vector<uint16_t> lengths(20, 0);
  for (unsigned s = 0; s < 20; ++s) lengths[s] = s < 4 ? 2 + (s == 3) : 0;  // 2,2,2,3
  lengths[19] = 3;                                                          // non-simple, last in code order
  DecodeEntry* table = kUntouched;
  unsigned bits = 2;
  AllocatorHook hook;
  EXPECT_EQ(BuildDecodeTable(lengths.data(), 20, 10, nullptr, kLengthExtra, &table, &bits), kBuildInvalid);
  EXPECT_EQ(table, nullptr);
  EXPECT_GE(g_allocations, 1);  // the root and a sub-table existed; LeakSanitizer checks they were freed
}

TEST(DecodeTable, UnusedNonSimpleSymbolsNeedNoBaseLists) {
  std::vector<uint16_t> lengths(288, 0);
  for (unsigned s = 0; s < 256; ++s) lengths[s] = 8;
  int result;
  unsigned bits;
  BuildAndCheck(lengths, 257, nullptr, nullptr, 9, &result, &bits);
  EXPECT_EQ(result, kBuildComplete);
}

// --- Allocation failure -----------------------------------------------------------------------

TEST(DecodeTable, AllocationFailureAtAnyBlockFreesTheTablesBefore) {
  const std::vector<uint16_t> lengths = FixedLiteralLengths();
  int blocks;
  {
    AllocatorHook hook;
    DecodeEntry* table = nullptr;
    unsigned bits = 7;
    ASSERT_EQ(BuildDecodeTable(lengths.data(), 288, 257, kLengthBases, kLengthExtra, &table, &bits), kBuildComplete);
    blocks = g_allocations;
    FreeDecodeTable(table);
  }
  ASSERT_GE(blocks, 2);  // the sub-tables of these codes do not all fit the root's block
  for (int failAt = 1; failAt <= blocks; ++failAt) {
    AllocatorHook hook(failAt);
    DecodeEntry* table = kUntouched;
    unsigned bits = 7;
    EXPECT_EQ(BuildDecodeTable(lengths.data(), 288, 257, kLengthBases, kLengthExtra, &table, &bits), kBuildNoMemory);
    EXPECT_EQ(table, nullptr) << "failing allocation " << failAt;
  }
}

TEST(DecodeTable, FreeingNullDoesNothing) { FreeDecodeTable(nullptr); }

// --- Random codes against the brute-force reference -------------------------------------------

// A random prefix code over `count` symbols: a binary tree grown by splitting random leaves
// (deep, skewed trees when `skewed`), its leaves given to random symbols. With `drop`, some
// leaves are left unused, which makes the code incomplete.
std::vector<uint16_t> RandomCode(std::mt19937& rng, unsigned count, bool skewed, bool drop) {
  const unsigned wanted = 1 + rng() % count;
  std::vector<unsigned> leaves = {0};  // depths
  while (leaves.size() < wanted + (drop ? 1 + rng() % 8 : 0)) {
    std::vector<size_t> splittable;
    for (size_t i = 0; i < leaves.size(); ++i)
      if (leaves[i] < 16) splittable.push_back(i);
    if (splittable.empty()) break;
    size_t pick = splittable[rng() % splittable.size()];
    if (skewed)
      pick = *std::max_element(splittable.begin(), splittable.end(),
                               [&](size_t a, size_t b) { return leaves[a] < leaves[b]; });
    const unsigned depth = leaves[pick] + 1;
    leaves[pick] = depth;
    leaves.push_back(depth);
  }
  std::shuffle(leaves.begin(), leaves.end(), rng);
  if (drop && leaves.size() > 1) leaves.resize(std::max<size_t>(1, leaves.size() - 1 - rng() % leaves.size()));
  if (leaves.size() > count) leaves.resize(count);
  std::vector<uint16_t> lengths(count, 0);
  std::vector<unsigned> symbols(count);
  for (unsigned s = 0; s < count; ++s) symbols[s] = s;
  std::shuffle(symbols.begin(), symbols.end(), rng);
  for (size_t i = 0; i < leaves.size(); ++i) lengths[symbols[i]] = static_cast<uint16_t>(leaves[i]);
  return lengths;
}

TEST(DecodeTable, RandomCodesDecodeExactlyLikeTheCanonicalCodeAtEveryRootWidth) {
  std::mt19937 rng(1951);
  int incomplete = 0, multiLevel = 0;
  for (int round = 0; round < 400; ++round) {
    const unsigned counts[] = {2, 19, 30, 32, 64, 256, 257, 288};
    const unsigned count = counts[rng() % 8];
    const std::vector<uint16_t> lengths = RandomCode(rng, count, round % 3 == 0, round % 2 == 1);
    // Deflate's literal/length layout for big alphabets (end of block shapes sub-tables); else
    // up to 32 based symbols after the simple ones, like the distance and Implode codes.
    const bool literalLayout = count > 256;
    const unsigned simpleCount = literalLayout ? 257 : count == 19 ? 19 : count > 32 ? count - 32 : 0;
    const uint16_t* bases = literalLayout ? kLengthBases : kDistanceBases;
    const uint16_t* extra = literalLayout ? kLengthExtra : kDistanceExtra;
    const unsigned requested = 1 + rng() % 16;
    SCOPED_TRACE(::testing::Message() << "round " << round << ", count " << count << ", width " << requested);

    DecodeEntry* table = nullptr;
    unsigned bits = requested;
    const int result = BuildDecodeTable(lengths.data(), count, simpleCount, bases, extra, &table, &bits);
    ASSERT_EQ(result, ExpectedBuildResult(lengths.data(), count));
    if (table == nullptr) continue;
    const unsigned minLen = *std::min_element(lengths.begin(), lengths.end(),
                                              [](uint16_t a, uint16_t b) { return (a ? a : 99) < (b ? b : 99); });
    const unsigned maxLen = *std::max_element(lengths.begin(), lengths.end());
    EXPECT_EQ(bits, std::clamp(requested, minLen, maxLen));
    EXPECT_EQ(CheckTableChain(table, bits), "");
    EXPECT_EQ(CheckTableDecodes(lengths.data(), count, simpleCount, bases, extra, table, bits), "");
    incomplete += result == kBuildIncomplete;
    multiLevel += NextDecodeTable(table) != nullptr;
    FreeDecodeTable(table);
  }
  // The generator must have produced the shapes this test is about.
  EXPECT_GT(incomplete, 50);
  EXPECT_GT(multiLevel, 100);
}

// Where a shape stands in for the tables (literal/length codes on the host), it must be the
// built tables' own: the same result and root width for every code, and for a complete one the
// same width of every table and a sub-table behind exactly the entries that link to one, at
// every depth (a link placed under the wrong entry of a deeper table would change how far
// NeedBits reads there).
TEST(DecodeTable, ShapeIsTheBuiltTablesLinkStructureAtEveryDepth) {
  std::mt19937 rng(1952);
  int shaped = 0, threeLevels = 0;
  static DecodeTableShape shape;
  for (int round = 0; round < 600; ++round) {
    const unsigned counts[] = {19, 30, 257, 286, 288};
    const unsigned count = counts[rng() % 5];
    std::vector<uint16_t> lengths = RandomCode(rng, count, round % 4 == 0, round % 2 == 1);
    if (round % 7 == 0) lengths[rng() % count] = static_cast<uint16_t>(1 + rng() % 15);  // often over-subscribed
    const unsigned requested = round % 3 == 0 ? 9 : 1 + rng() % 16;
    SCOPED_TRACE(::testing::Message() << "round " << round << ", count " << count << ", width " << requested);
    const bool literalLayout = count > 256;
    DecodeEntry* table = nullptr;
    unsigned bits = requested;
    const BuildResult built =
        BuildDecodeTable(lengths.data(), count, literalLayout ? 257 : count, literalLayout ? kLengthBases : nullptr,
                         literalLayout ? kLengthExtra : nullptr, &table, &bits);
    unsigned shapeBits = requested;
    EXPECT_EQ(ShapeDecodeTable(lengths.data(), count, &shapeBits, &shape), built);
    EXPECT_EQ(shapeBits, bits);
    const bool expectReady = built == kBuildComplete && table && bits <= DecodeTableShape::kMaxRootBits;
    EXPECT_EQ(shape.ready, expectReady);
    if (shape.ready && table) {
      ++shaped;
      unsigned deepest = 0;
      EXPECT_EQ(CheckShapeOfTables(table, bits, shape, 0, &deepest), "");
      threeLevels += deepest >= 2;
    }
    FreeDecodeTable(table);
  }
  // The generator must have produced the shapes this test is about.
  EXPECT_GT(shaped, 100);
  EXPECT_GT(threeLevels, 20);
}

TEST(DecodeTable, SubTablesShapedByTheEndOfBlockLengthStillDecodeCorrectly) {
  // A complete literal/length code of 7..12-bit codes (some on length symbols), root 9, with end
  // of block at each length in turn: the sub-table holding it ends where its code ends.
  const std::pair<uint16_t, unsigned> groups[] = {{12, 32}, {11, 16}, {10, 16}, {9, 16}, {8, 40}, {7, 100}};
  std::vector<unsigned> symbols;
  for (unsigned s = 257; s < 288; ++s) symbols.push_back(s);
  for (unsigned s = 0; s < 256; ++s) symbols.push_back(s);
  for (uint16_t eobLength = 7; eobLength <= 12; ++eobLength) {
    std::vector<uint16_t> lengths(288, 0);
    size_t next = 0;
    for (const auto& [length, n] : groups)
      for (unsigned k = 0; k < n; ++k) lengths[symbols[next++]] = length;
    const auto donor = std::find(lengths.begin(), lengths.begin() + 256, eobLength);
    ASSERT_NE(donor, lengths.begin() + 256);
    std::swap(lengths[256], *donor);
    int result;
    unsigned bits;
    BuildAndCheck(lengths, 257, kLengthBases, kLengthExtra, 9, &result, &bits);
    EXPECT_EQ(result, kBuildComplete) << "end of block length " << eobLength;
    EXPECT_EQ(bits, 9u);
  }
}

}  // namespace
}  // namespace morvik
