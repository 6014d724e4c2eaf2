// Unshrink and Unreduce have fast paths on every build but the i686 stub: fields read through a
// bit cursor while their bits are in the input buffer already, Unshrink's strings copied from a
// history of its output, Unreduce's escape sequences read whole. With g_legacyFastPathsOff both
// decode as the stub does (every field through NeedBits, Unshrink's dictionary in the window);
// both ways must be indistinguishable: result, output, CRC, the input left behind (for a data
// descriptor), and every refill (progress, abort polls, the end-of-data filler) at the same point.
#include "stream/bit_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Variants of the encoders' choices: for Shrink how often it clears, for Reduce how large the
// follower sets are (0: every byte raw) and whether matches reach before the first byte.
constexpr int kVariants = 3;

Bytes Pack(const Method& m, const Bytes& data, int variant) {
  if (m.run == kMethods[0].run) {
    testing::ShrinkOptions o;
    o.clearEvery = variant == 1 ? 700 : 0;
    o.fillDictionary = variant == 2;
    return testing::Shrink(data, o);
  }
  testing::ReduceOptions o;
  o.factor = static_cast<int>(&m - kMethods);
  o.maxFollowers = variant == 0 ? 32 : variant == 1 ? 5 : 0;
  o.zerosBeforeStart = variant == 2;
  return testing::Reduce(data, o);
}

// Empty when the run with the fast paths cannot be told from the run without them.
std::string CompareWithoutCursor(const Method& m, const Bytes& packed, const MethodSetup& setup, int abortAtRefill = -1,
                                 uint8_t filler = 0) {
  const testing::TracedRun fast = testing::RunTraced(m.run, packed, setup, abortAtRefill, filler);
  g_legacyFastPathsOff = true;
  const testing::TracedRun reference = testing::RunTraced(m.run, packed, setup, abortAtRefill, filler);
  g_legacyFastPathsOff = false;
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
      for (int variant = 0; variant < kVariants; ++variant) {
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

// Unreduce's fast path reads a follower index of any width (1 to 6 bits) through one table of
// 64 slots per set: sets of every size class, the largest (63, whose unused 64th index means 0)
// included, must read the same bytes and take the same bits as the stub's way.
TEST(BitCursor, ReducedFollowerIndexesOfEveryWidthAgreeWithTheStubsWay) {
  const Bytes inputs[] = {testing::TextSample(40000, 9), testing::BinarySample(40000, 3)};
  for (unsigned followers : {1u, 2u, 3u, 8u, 16u, 33u, 63u}) {
    for (int factor = 1; factor <= 4; ++factor) {
      for (const Bytes& data : inputs) {
        testing::ReduceOptions o;
        o.factor = factor;
        o.maxFollowers = followers;
        SCOPED_TRACE(std::to_string(followers) + " followers, factor " + std::to_string(factor) + ", " +
                     std::to_string(data.size()) + " bytes");
        EXPECT_EQ(CompareWithoutCursor(kMethods[factor], testing::Reduce(data, o), Sized(data)), "");
      }
    }
  }
}

// Long entries: Reduce's dictionary wraps many times, Unshrink's output history slides.
TEST(BitCursor, LongEntriesAgreeWithReadingEveryCodeThroughNeedBits) {
  const Bytes inputs[] = {testing::TextSample(300000, 11), testing::BinarySample(200000, 6)};
  for (const Method& m : kMethods) {
    for (const Bytes& data : inputs) {
      SCOPED_TRACE(std::string(m.name) + ", " + std::to_string(data.size()) + " bytes");
      EXPECT_EQ(CompareWithoutCursor(m, Pack(m, data, 0), Sized(data)), "");
    }
  }
}

// The output cap (an entry's declared size) refuses the flush that would pass it. Unshrink's fast
// path writes several staged pieces at once, so a cap inside such a batch, on a piece's edge or
// next to one, must still stop the output at the same piece and the decoding at the same code.
uint64_t g_cap = UINT64_MAX;
ExtractResult (*g_cappedMethod)() = nullptr;

ExtractResult RunCapped() {
  g_extract.bytesWritten = 0;
  g_extract.outputOverrun = false;
  g_extract.outputLimit = g_cap;
  const ExtractResult result = g_cappedMethod();
  g_extract.outputLimit = UINT64_MAX;
  return result;
}

TEST(BitCursor, OutputCapStopsAtTheSameByteAsReadingThroughNeedBits) {
  const Bytes data = testing::TextSample(120000, 7);
  const uint64_t caps[] = {0, 766, 767, 768, 5 * 767 + 1, 16384, 16385, 42 * 767, 42 * 767 + 1, 100 * 767 - 1, 100000};
  for (const Method& m : kMethods) {
    const Bytes packed = Pack(m, data, 0);
    for (uint64_t cap : caps) {
      SCOPED_TRACE(std::string(m.name) + ", cap " + std::to_string(cap));
      g_cappedMethod = m.run;
      g_cap = cap;
      const Method capped{m.name, RunCapped};
      EXPECT_EQ(CompareWithoutCursor(capped, packed, Sized(data)), "");
      const testing::TracedRun run = testing::RunTraced(RunCapped, packed, Sized(data));
      EXPECT_EQ(run.run.result, kExtractWriteError);
      EXPECT_LE(run.run.output.size(), cap);
      EXPECT_TRUE(std::equal(run.run.output.begin(), run.run.output.end(), data.begin()));
    }
  }
  g_cap = UINT64_MAX;
}

// A hand-made Shrunk stream: each element is (code, size in bits).
Bytes ShrinkCodes(const std::vector<std::pair<uint32_t, unsigned>>& codes) {
  testing::LsbBitWriter w;
  for (auto [code, size] : codes) w.Put(code, size);
  return w.Finish();
}

Bytes RunShrunk(const Bytes& packed) {
  return testing::RunTraced([] { return ExpandShrunk(); }, packed).run.output;
}

// Unshrink copies an entry's string from where the entry was last written. An entry used again
// long after (here 257 = "ab", after 140,000 literals) has slid out of that history and must be
// rebuilt from its prefix chain.
TEST(BitCursor, ShrunkStringFromLongAgoIsRebuiltFromItsPrefixChain) {
  std::vector<std::pair<uint32_t, unsigned>> codes = {{'a', 9}, {'b', 9}};
  Bytes expected = {'a', 'b'};
  for (int i = 0; i < 140000; ++i) {
    const uint8_t b = static_cast<uint8_t>('c' + i % 20);
    codes.push_back({b, 9});
    expected.push_back(b);
  }
  for (uint8_t b : {'a', 'b'}) expected.push_back(b);
  codes.push_back({257, 9});
  const Bytes packed = ShrinkCodes(codes);
  EXPECT_EQ(RunShrunk(packed), expected);
  const Method& shrink = kMethods[0];
  EXPECT_EQ(CompareWithoutCursor(shrink, packed, MethodSetup()), "");
}

// Damaged Shrunk streams that name free entries make a string depend on what its prefix entries
// become later; the fast path must fall back to walking prefix chains exactly as the stub does.
// Random code sequences over the first few hundred codes, with clears and code size changes,
// meet every such case: a first code above 255, free codes other than the next one, a previous
// code freed by a clear, chains through free entries and loops.
TEST(BitCursor, ShrunkStreamsNamingFreeEntriesAgreeWithTheStubsWay) {
  std::mt19937 rng(77);
  const Method& shrink = kMethods[0];
  for (int run = 0; run < 300; ++run) {
    std::vector<std::pair<uint32_t, unsigned>> codes;
    unsigned size = 9;
    const unsigned highest = 258 + rng() % 300;
    const int count = 50 + static_cast<int>(rng() % 400);
    for (int i = 0; i < count; ++i) {
      const unsigned pick = rng() % 100;
      if (i > 0 && pick < 4) {
        codes.push_back({256, size});
        codes.push_back({2, size});
      } else if (i > 0 && pick < 5 && size < 13) {
        codes.push_back({256, size});
        codes.push_back({1, size});
        ++size;
      } else if (pick < 50) {
        codes.push_back({static_cast<uint32_t>(rng() % 256), size});
      } else {
        codes.push_back({(257 + rng() % (highest - 256)) & ((1u << size) - 1), size});
      }
    }
    SCOPED_TRACE("run " + std::to_string(run));
    EXPECT_EQ(CompareWithoutCursor(shrink, ShrinkCodes(codes), MethodSetup()), "");
  }
}

}  // namespace
}  // namespace morvik
