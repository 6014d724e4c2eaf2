// Unshrink and Unreduce read their codes through a bit cursor while the bits are in the input
// buffer already. With the cursor switched off every code is read through NeedBits as before;
// both ways must be indistinguishable: result, output, CRC, the input left behind (for a data
// descriptor), and every refill (progress, abort polls, the end-of-data filler) at the same point.
#include "stream/bit_cursor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decompress/methods.h"
#include "tests/support/legacy_encoders.h"
#include "tests/support/perf_differential.h"

namespace morvik {
namespace {

using testing::Bytes;
using testing::MethodSetup;

struct Method {
  const char* name;
  ExtractResult (*run)();
};

const Method kMethods[] = {
    {"shrink", [] { return ExpandShrunk(); }},    {"reduce1", [] { return ExpandReduced(2); }},
    {"reduce2", [] { return ExpandReduced(3); }}, {"reduce3", [] { return ExpandReduced(4); }},
    {"reduce4", [] { return ExpandReduced(5); }},
};

Bytes Pack(const Method& m, const Bytes& data, int variant) {
  if (m.run == kMethods[0].run) {
    testing::ShrinkOptions o;
    o.clearEvery = variant ? 700 : 0;
    return testing::Shrink(data, o);
  }
  testing::ReduceOptions o;
  o.factor = static_cast<int>(&m - kMethods);
  o.maxFollowers = variant ? 5 : 32;
  return testing::Reduce(data, o);
}

// Empty when the run with the cursor cannot be told from the run without it.
std::string CompareWithoutCursor(const Method& m, const Bytes& packed, const MethodSetup& setup, int abortAtRefill = -1,
                                 uint8_t filler = 0) {
  const testing::TracedRun fast = testing::RunTraced(m.run, packed, setup, abortAtRefill, filler);
  g_bitCursorOff = true;
  const testing::TracedRun reference = testing::RunTraced(m.run, packed, setup, abortAtRefill, filler);
  g_bitCursorOff = false;
  return testing::FirstDifference(fast, reference);
}

MethodSetup Sized(const Bytes& data) {
  MethodSetup setup;
  setup.uncompressedSize = static_cast<int32_t>(data.size());
  setup.trailing = Bytes{0x50, 0x4B, 0x07, 0x08, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8};
  return setup;
}

TEST(BitCursor, WholeEntriesAgreeWithReadingEveryCodeThroughNeedBits) {
  const Bytes inputs[] = {testing::TextSample(30000, 3), testing::BinarySample(20000), testing::RandomSample(9000)};
  for (const Method& m : kMethods) {
    for (const Bytes& data : inputs) {
      for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(std::string(m.name) + ", " + std::to_string(data.size()) + " bytes, variant " +
                     std::to_string(variant));
        EXPECT_EQ(CompareWithoutCursor(m, Pack(m, data, variant), Sized(data)), "");
      }
    }
  }
}

TEST(BitCursor, AbortAtAnyRefillStopsAtTheSameCode) {
  const Bytes data = testing::TextSample(40000, 5);
  for (const Method& m : kMethods) {
    const Bytes packed = Pack(m, data, 0);
    const int refills = static_cast<int>(packed.size() / kInputBufferSize) + 1;
    for (int k = 0; k <= refills; ++k) {
      SCOPED_TRACE(std::string(m.name) + ", abort at refill " + std::to_string(k));
      EXPECT_EQ(CompareWithoutCursor(m, packed, Sized(data), k), "");
    }
  }
}

// Cut entries and too small compressed sizes run into the end-of-data rule, whose filler (the
// stale buffer) is read on; damaged entries take any path through the decoders.
TEST(BitCursor, CutShortAndDamagedEntriesAgreeWithReadingThroughNeedBits) {
  const Bytes data = testing::BinarySample(30000);
  std::mt19937 rng(21);
  for (const Method& m : kMethods) {
    const Bytes packed = Pack(m, data, 1);
    for (int n = 0; n < 25; ++n) {
      const size_t cut = rng() % packed.size();
      SCOPED_TRACE(std::string(m.name) + ", cut at " + std::to_string(cut));
      const Bytes head(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(CompareWithoutCursor(m, head, Sized(data), -1, static_cast<uint8_t>(rng())), "");
      MethodSetup shortSize = Sized(data);
      shortSize.compressedSize = static_cast<int32_t>(cut);
      EXPECT_EQ(CompareWithoutCursor(m, packed, shortSize, -1, 0x33), "");
      Bytes damaged = packed;
      for (int f = 0; f < 3; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      EXPECT_EQ(CompareWithoutCursor(m, damaged, Sized(data), -1, static_cast<uint8_t>(rng())), "");
    }
  }
}

}  // namespace
}  // namespace morvik
