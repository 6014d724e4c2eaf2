#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "decompress/methods.h"
#include "stream/bit_cursor.h"
#include "tests/support/legacy_encoders.h"
#include "tests/support/method_harness.h"

namespace morvik {
namespace {

using testing::Bytes;
using testing::LsbBitWriter;
using testing::MethodRun;
using testing::MethodSetup;
using testing::ReduceOptions;

uint32_t ZipCrc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

const Bytes kTrailing(64, 0x5A);

MethodRun Unreduce(int method, const Bytes& data, int32_t uncompressedSize, MethodSetup setup = MethodSetup()) {
  setup.uncompressedSize = uncompressedSize;
  if (setup.trailing.empty()) setup.trailing = kTrailing;
  return testing::RunMethod([method] { return ExpandReduced(method); }, data, setup);
}

TEST(Unreduce, RoundTripsEveryFactorOverDataKindsSetSizesAndDictionaryBoundaries) {
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes escapes;  // 144 in every role: alone, doubled, before 0, inside repeats
  for (int i = 0; i < 3000; ++i) {
    const uint8_t pattern[] = {144, 0, 144, 144, 'x', static_cast<uint8_t>(i), 144, 1, 0xFF};
    escapes.insert(escapes.end(), pattern, pattern + 1 + i % 9);
  }
  const Case cases[] = {
      {"one byte", Bytes{'q'}},
      {"a lone 144", Bytes{144}},
      {"dictionary minus one", testing::TextSample(16383)},
      {"dictionary exactly", testing::TextSample(16384)},
      {"dictionary plus one", testing::TextSample(16385)},
      {"text", testing::TextSample(100000, 7)},
      {"binary", testing::BinarySample(60000)},
      {"random", testing::RandomSample(20000)},
      {"runs", testing::RunsSample(60000)},
      {"escape bytes", escapes},
  };
  for (int factor = 1; factor <= 4; ++factor) {
    for (unsigned followers : {0u, 1u, 2u, 5u, 32u, 63u}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", factor " + std::to_string(factor) + ", sets of " +
                     std::to_string(followers));
        ReduceOptions o;
        o.factor = factor;
        o.maxFollowers = followers;
        o.zerosBeforeStart = followers == 5;
        const MethodRun run = Unreduce(factor + 1, testing::Reduce(c.data, o), static_cast<int32_t>(c.data.size()));
        EXPECT_EQ(run.result, kExtractOk);
        EXPECT_TRUE(run.output == c.data) << "size " << run.output.size() << " vs " << c.data.size();
        EXPECT_EQ(run.crc, ZipCrc(c.data));
      }
    }
  }
}

// Proof that the round trips reach the longest matches (385 bytes at factor 1), the farthest
// distance of each factor, escaped 144s and matches reaching before the entry's start.
TEST(Unreduce, EncoderReachesLongestMatchesFarthestDistancesEscapesAndTheZeroPrefix) {
  for (int factor = 1; factor <= 4; ++factor) {
    SCOPED_TRACE(factor);
    ReduceOptions o;
    o.factor = factor;
    testing::ReduceStats runs, text, zeros;
    testing::Reduce(testing::RunsSample(60000), o, &runs);
    EXPECT_EQ(runs.longestMatch, (0xFFu >> factor) + 255 + 3);
    EXPECT_GT(runs.escapedLiterals, 0u);
    testing::Reduce(testing::TextSample(100000, 7), o, &text);
    EXPECT_EQ(text.farthestMatch, 256u << factor);
    o.zerosBeforeStart = true;
    testing::Reduce(Bytes(300, 0), o, &zeros);
    EXPECT_GT(zeros.matchesBeforeStart, 0u);
  }
}

// The same escape sequence, 144 V=0xFF E D=0xFF, must reach 512, 1024, 2048 or 4096 bytes back
// as the factor says, with length (V's length field) + E + 3.
TEST(Unreduce, EscapeSequenceSplitsVByFactor) {
  const Bytes history = testing::RandomSample(5000, 11);
  for (int factor = 1; factor <= 4; ++factor) {
    SCOPED_TRACE(factor);
    Bytes escaped;
    for (uint8_t b : history) {
      escaped.push_back(b);
      if (b == 144) escaped.push_back(0);
    }
    const Bytes match = {144, 0xFF, 7, 0xFF};  // length field all ones: one more length byte
    escaped.insert(escaped.end(), match.begin(), match.end());
    const unsigned length = (0xFFu >> factor) + 7 + 3;
    const unsigned distance = 256u << factor;
    Bytes expected = history;
    for (unsigned i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
    const MethodRun run =
        Unreduce(factor + 1, testing::ReduceRawStream(escaped), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(run.result, kExtractOk);
    EXPECT_TRUE(run.output == expected);
  }
}

TEST(Unreduce, Escape144Then0IsALiteral144AndVWithoutFullLengthFieldTakesNoLengthByte) {
  // factor 4: V = 0x12 -> length 2 + 3, distance (1 << 8) + 0x04 + 1 = 261.
  Bytes escaped = testing::RandomSample(300, 5);
  std::replace(escaped.begin(), escaped.end(), uint8_t{144}, uint8_t{145});  // plain history
  Bytes expected = escaped;
  escaped.insert(escaped.end(), {144, 0, 144, 0x12, 0x04});
  expected.push_back(144);
  for (int i = 0; i < 5; ++i) expected.push_back(expected[expected.size() - 261]);
  const MethodRun run = Unreduce(5, testing::ReduceRawStream(escaped), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, expected);
}

// Hand-made follower sets: 6-bit sizes for bytes 255 down to 0, each followed by its bytes.
void FollowerSets(LsbBitWriter& w, const std::map<int, Bytes>& sets) {
  for (int x = 255; x >= 0; --x) {
    auto it = sets.find(x);
    const Bytes none;
    const Bytes& set = it == sets.end() ? none : it->second;
    w.Put(static_cast<uint32_t>(set.size()), 6);
    for (uint8_t f : set) w.Put(f, 8);
  }
}

TEST(Unreduce, FollowerIndexBeyondTheSetSizeYieldsZero) {
  LsbBitWriter w;
  FollowerSets(w, {{0, {'a', 'b', 'c'}}});  // B(3) = 2 bits: index 3 is expressible
  w.Put(0, 1);                              // first byte, in the set of byte 0
  w.Put(3, 2);                              // index 3: beyond the set -> 0
  w.Put(0, 1);                              // context is 0 again
  w.Put(2, 2);                              // 'c'
  const MethodRun run = Unreduce(5, w.Finish(), 2);
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, Bytes({0, 'c'}));
}

// The index of a set of N bytes takes the bit length of N - 1 (at least 1): the last index of
// every size, read with its neighbours, decodes only with the right width. Both ways: with the
// fast paths and as the stub reads it.
TEST(Unreduce, IndexOfEverySetSizeTakesTheBitLengthOfTheSizeLessOne) {
  for (const bool stubWay : {false, true}) {
    for (unsigned n = 1; n <= 63; ++n) {
      SCOPED_TRACE(std::string(stubWay ? "as the stub reads, " : "") + "set of " + std::to_string(n));
      Bytes set;
      for (unsigned i = 1; i <= n; ++i) set.push_back(static_cast<uint8_t>(i));
      LsbBitWriter w;
      FollowerSets(w, {{0, set}});
      w.Put(0, 1);                                // context 0: an index
      w.Put(n - 1, testing::ReduceIndexBits(n));  // the set's last byte, n
      w.Put(0xA5, 8);                             // context n has no set: 8 raw bits
      g_legacyFastPathsOff = stubWay;
      const MethodRun run = Unreduce(2, w.Finish(), 2);
      g_legacyFastPathsOff = false;
      EXPECT_EQ(run.result, kExtractOk);
      EXPECT_EQ(run.output, Bytes({static_cast<uint8_t>(n), 0xA5}));
    }
  }
}

TEST(Unreduce, EmptySetTakesRawByteWithoutFlagAndSetOfOneTakesOneBitIndex) {
  LsbBitWriter w;
  FollowerSets(w, {{0, {'q'}}, {'q', {}}, {'z', {'q', 'z'}}});
  w.Put(0, 1);    // context 0, in the set: B(1) = 1 bit
  w.Put(0, 1);    // 'q'
  w.Put('z', 8);  // context 'q' has no set: 8 raw bits, no flag
  w.Put(1, 1);    // context 'z': flag 1, then raw
  w.Put('!', 8);  // '!'
  const MethodRun run = Unreduce(2, w.Finish(), 3);
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, Bytes({'q', 'z', '!'}));
}

TEST(Unreduce, FollowerContextIsTheLastByteReadNotTheLastWritten) {
  // After 144 0 the context is 0 (the byte read), not 144 (the byte written). The set of 0 maps
  // index 0 to 'k'; the set of 144 would map it to 'w'.
  LsbBitWriter w;
  FollowerSets(w, {{0, {144, 'k'}}, {144, {0, 'w'}}});
  w.Put(0, 1);  // context 0 -> index 0 = 144
  w.Put(0, 1);
  w.Put(0, 1);  // context 144 -> index 0 = 0: a literal 144
  w.Put(0, 1);
  w.Put(0, 1);  // context 0 -> index 1 = 'k'
  w.Put(1, 1);
  const MethodRun run = Unreduce(3, w.Finish(), 2);
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, Bytes({144, 'k'}));
}

TEST(Unreduce, MatchBeforeTheFirstByteProducesZeros) {
  // factor 4: V = 0x01 -> length 4, distance 10, with nothing written yet.
  const MethodRun run = Unreduce(5, testing::ReduceRawStream({'x', 144, 0x01, 9, 'y'}), 6);
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, Bytes({'x', 0, 0, 0, 0, 'y'}));
}

TEST(Unreduce, AbortStopsBeforeTheNextByteWithoutTheFinalFlush) {
  const Bytes data = testing::TextSample(5000);
  MethodSetup setup;
  setup.uncompressedSize = 5000;
  setup.trailing = kTrailing;
  const MethodRun run = testing::RunMethod(
      [] {
        g_extract.abortRequested = true;
        return ExpandReduced(4);
      },
      testing::Reduce(data), setup);
  EXPECT_EQ(run.result, kExtractAborted);
  EXPECT_TRUE(run.output.empty());
}

TEST(Unreduce, FailedWriteIsReportedForFullAndFinalDictionaries) {
  for (size_t size : {size_t{100}, size_t{40000}}) {
    MethodSetup setup;
    setup.failWrites = true;
    EXPECT_EQ(Unreduce(5, testing::Reduce(testing::TextSample(size)), static_cast<int32_t>(size), setup).result,
              kExtractWriteError);
  }
}

// Reduce has no invalid input: a cut-off entry ends with what it decoded, and the CRC check of
// the entry reports the damage.
TEST(Unreduce, TruncatedEntryEndsCleanlyWithShortOutput) {
  const Bytes data = testing::TextSample(50000, 2);
  Bytes packed = testing::Reduce(data);
  packed.resize(packed.size() / 2);
  MethodSetup setup;
  setup.trailing = {0};
  const MethodRun run = Unreduce(5, packed, 50000, setup);
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_TRUE(run.inputExhausted);
  EXPECT_LT(run.output.size(), data.size());
  EXPECT_NE(run.crc, ZipCrc(data));
}

}  // namespace
}  // namespace morvik
