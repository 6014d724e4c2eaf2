#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "decompress/methods.h"
#include "tests/support/legacy_encoders.h"
#include "tests/support/legacy_zip.h"
#include "tests/support/method_harness.h"
#include "tests/support/programs.h"
#include "tests/support/zip_layout.h"
#include "zip/extract_entry.h"

namespace morvik {
namespace {

using testing::Bytes;
using testing::LsbBitWriter;
using testing::MethodRun;
using testing::MethodSetup;
using testing::RunMethod;

uint32_t ZipCrc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

MethodRun Unshrink(const Bytes& data, MethodSetup setup = MethodSetup()) {
  return RunMethod([] { return ExpandShrunk(); }, data, setup);
}

// A hand-made code sequence: each element is (code, size in bits).
Bytes Codes(const std::vector<std::pair<uint32_t, unsigned>>& codes) {
  LsbBitWriter w;
  for (auto [code, size] : codes) w.Put(code, size);
  return w.Finish();
}

struct RoundTripCase {
  const char* name;
  Bytes data;
  testing::ShrinkOptions options;
};

TEST(Unshrink, RoundTripsAcrossDataKindsSizesAndClearPolicies) {
  testing::ShrinkOptions clearOften;
  clearOften.clearEvery = 40;
  testing::ShrinkOptions clearSometimes;
  clearSometimes.clearEvery = 700;
  testing::ShrinkOptions wideFromStart;
  wideFromStart.startCodeSize = 13;
  testing::ShrinkOptions fill;
  fill.fillDictionary = true;
  const RoundTripCase cases[] = {
      {"one byte", ToBytes("x"), {}},
      {"two bytes", ToBytes("xy"), {}},
      {"staging minus one", testing::TextSample(766), {}},
      {"staging exactly", testing::TextSample(767), {}},
      {"staging plus one", testing::TextSample(768), {}},
      {"two staging areas", testing::TextSample(2 * 767), {}},
      {"text filling the dictionary", testing::TextSample(200000), {}},
      {"binary", testing::BinarySample(150000), {}},
      {"random", testing::RandomSample(60000), {}},
      {"runs", testing::RunsSample(80000), {}},
      {"text, clears with live prefixes", testing::TextSample(60000, 9), clearOften},
      {"binary, clears with free codes scattered", testing::BinarySample(90000, 5), clearSometimes},
      {"13-bit codes from the start", testing::TextSample(20000, 3), wideFromStart},
      {"text, codes sent while the dictionary is full", testing::TextSample(200000), fill},
      {"random, codes sent while the dictionary is full", testing::RandomSample(60000), fill},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packed = testing::Shrink(c.data, c.options);
    const MethodRun run = Unshrink(packed);
    EXPECT_EQ(run.result, kExtractOk);
    EXPECT_TRUE(run.output == c.data) << "size " << run.output.size() << " vs " << c.data.size();
    EXPECT_EQ(run.crc, ZipCrc(c.data));
  }
}

// The round trips above only prove something if the encoder really used the control sequences,
// the fresh-code case and a full dictionary.
TEST(Unshrink, EncoderExercisesEveryFeatureTheDecoderHas) {
  testing::ShrinkStats text, full, runs, often;
  testing::Shrink(testing::TextSample(200000), {}, &text);
  EXPECT_EQ(text.codeSizeIncreases, 4u);
  EXPECT_GE(text.partialClears, 2u);
  EXPECT_EQ(text.dictionaryFullCodes, 0u);
  testing::ShrinkOptions fill;
  fill.fillDictionary = true;
  testing::Shrink(testing::TextSample(200000), fill, &full);
  EXPECT_GT(full.dictionaryFullCodes, 0u);
  EXPECT_GE(full.partialClears, 2u);
  testing::Shrink(testing::RunsSample(80000), {}, &runs);
  EXPECT_GT(runs.freshCodes, 10u);
  testing::ShrinkOptions clearOften;
  clearOften.clearEvery = 40;
  testing::Shrink(testing::TextSample(60000, 9), clearOften, &often);
  EXPECT_GT(often.partialClears, 100u);
}

// A Shrunk entry of an empty file has no codes at all; decoding one anyway produced a stray byte
// and a CRC error for a valid archive.
TEST(Unshrink, EmptyEntryIsAnEmptyFileNotAPhantomByte) {
  const MethodRun run = Unshrink({});
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_TRUE(run.output.empty());
  EXPECT_EQ(run.crc, 0u);
}

TEST(Unshrink, FirstCodeOf256IsItsLowByteAndAValidPrefix) {
  // 256 as the first code writes 0; "x" then defines 257 = (256, 'x'), which decodes to 0 'x'.
  const MethodRun run = Unshrink(Codes({{256, 9}, {'x', 9}, {257, 9}}));
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, Bytes({0, 'x', 0, 'x'}));
}

TEST(Unshrink, CodeBeingDefinedDecodesAsPreviousStringPlusItsFirstByte) {
  // 'a', then 257 before it exists ("a"+"a"), then 258 before it exists ("aa"+"a").
  const MethodRun run = Unshrink(Codes({{'a', 9}, {257, 9}, {258, 9}}));
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, ToBytes("aaaaaa"));
}

TEST(Unshrink, CodeSizeGrowsForTheVeryNextCodeAndNotPast13Bits) {
  struct Case {
    unsigned increases;
    int result;
  };
  for (const Case c : {Case{1, kExtractOk}, Case{4, kExtractOk}, Case{5, kExtractBadData}}) {
    SCOPED_TRACE(c.increases);
    std::vector<std::pair<uint32_t, unsigned>> codes = {{'A', 9}};
    unsigned size = 9;
    for (unsigned i = 0; i < c.increases; ++i) {
      codes.push_back({256, size});
      codes.push_back({1, size});
      ++size;
    }
    codes.push_back({'Z', size});
    const MethodRun run = Unshrink(Codes(codes));
    EXPECT_EQ(run.result, c.result);
    if (c.result == kExtractOk) {
      EXPECT_EQ(run.output, ToBytes("AZ"));
    }
  }
}

TEST(Unshrink, UnknownOrCutOffControlSequenceIsDamage) {
  for (uint32_t order : {0u, 3u, 255u, 511u}) {
    SCOPED_TRACE(order);
    EXPECT_EQ(Unshrink(Codes({{'A', 9}, {256, 9}, {order, 9}, {'B', 9}})).result, kExtractBadData);
  }
  // 256 in the last code slot of the entry: its argument lies beyond the data.
  EXPECT_EQ(Unshrink(Codes({{'A', 9}, {'B', 9}, {256, 9}})).result, kExtractBadData);
}

TEST(Unshrink, PartialClearWithNothingInUseKeepsTheFreeListInOrder) {
  // The clear comes before any entry exists; 'b' must still define 257 = "ab".
  const MethodRun run = Unshrink(Codes({{'a', 9}, {256, 9}, {2, 9}, {'b', 9}, {257, 9}}));
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, ToBytes("abab"));
}

TEST(Unshrink, PartialClearFreesOnlyLeavesAndReusesTheLowestFreedCodeFirst) {
  // a b c d define 257=ab 258=bc 259=cd; 257 defines 260=da; 260 defines 261=ab+d; e defines
  // 262=da+e. Leaves: 258 259 261 262; 257 and 260 are prefixes and survive the clear.
  // After it: f defines 258=ef, 260 ("da") defines 259=fd, 258 ("ef") defines 261=da+e,
  // 257 ("ab") still stands, and 261 is now "dae".
  const MethodRun run = Unshrink(Codes({{'a', 9},
                                        {'b', 9},
                                        {'c', 9},
                                        {'d', 9},
                                        {257, 9},
                                        {260, 9},
                                        {'e', 9},
                                        {256, 9},
                                        {2, 9},
                                        {'f', 9},
                                        {260, 9},
                                        {258, 9},
                                        {257, 9},
                                        {261, 9}}));
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, ToBytes("abcdabdaefdaefabdae"));
}

// Damaged data can tie prefixes into a loop: 257 = (300, 'a') while 300 is still free, and later
// 300 = (257, 'c'). Expanding 257 must stop at the stack's end instead of running off the window.
TEST(Unshrink, CircularPrefixChainEndsWithDamageInsteadOfOverrunningTheStack) {
  std::vector<std::pair<uint32_t, unsigned>> codes = {{300, 9}, {'a', 9}};
  for (int i = 0; i < 41; ++i) codes.push_back({'b', 9});  // defines 258..298
  codes.push_back({257, 9});                               // defines 299; previous = 257
  codes.push_back({'c', 9});                               // defines 300 = (257, 'c')
  codes.push_back({257, 9});                               // 257 -> 300 -> 257 -> ...
  const MethodRun run = Unshrink(Codes(codes));
  EXPECT_EQ(run.result, kExtractBadData);
}

TEST(Unshrink, AbortEndsBeforeTheNextCodeWithoutTheFinalFlush) {
  const Bytes data = testing::TextSample(5000);
  const MethodRun run = RunMethod(
      [] {
        g_extract.abortRequested = true;
        return ExpandShrunk();
      },
      testing::Shrink(data));
  EXPECT_EQ(run.result, kExtractAborted);
  EXPECT_TRUE(run.output.empty());
}

TEST(Unshrink, FailedWriteIsReportedForStagingAndFinalFlush) {
  MethodSetup failing;
  failing.failWrites = true;
  EXPECT_EQ(Unshrink(testing::Shrink(testing::TextSample(5000)), failing).result, kExtractWriteError);
  EXPECT_EQ(Unshrink(testing::Shrink(ToBytes("short")), failing).result, kExtractWriteError);
}

TEST(Unshrink, DeferredSizeIsRefusedAsUnsupported) {
  MethodSetup deferred;
  deferred.compressedSize = kDeferredSizeMarker;
  EXPECT_EQ(Unshrink(testing::Shrink(ToBytes("abc")), deferred).result, kExtractUnsupported);
}

// compressedSize x 8 does not fit 32 bits from 256 MiB on: such an entry must still be decoded
// instead of stopping after its first code. The stream ends in 256,7 so the run stops early.
TEST(Unshrink, BitBudgetCoversEntriesOf256MiBAndMore) {
  const Bytes text = testing::TextSample(2000);
  std::vector<std::pair<uint32_t, unsigned>> codes;
  for (uint8_t b : text) codes.push_back({b, 9});
  codes.push_back({256, 9});
  codes.push_back({7, 9});
  const Bytes stream = Codes(codes);
  for (int32_t size : {int32_t{0x10000000}, int32_t{0x7FFFFF00}}) {
    SCOPED_TRACE(size);
    MethodSetup huge;
    huge.compressedSize = size;
    const MethodRun run = Unshrink(stream, huge);
    EXPECT_EQ(run.result, kExtractBadData);
    ASSERT_EQ(run.output.size(), 2u * 767);
    EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), text.begin()));
  }
}

// Info-ZIP unzip and 7-Zip, as black boxes, must accept what the encoder writes; otherwise the
// round trips above would only prove that encoder and decoder agree with each other.
// Clears while freed codes are still unused (clearEvery) are left to 7-Zip: PKZIP only clears a
// dictionary that is (nearly) full, and on the other kind Info-ZIP's unshrink numbers the new
// entries differently from the format's rule and from 7-Zip.
TEST(Unshrink, EncoderOutputPassesInfoZipAnd7Zip) {
  testing::ShrinkOptions wideFromStart;
  wideFromStart.startCodeSize = 13;
  testing::ShrinkOptions clearOften;
  clearOften.clearEvery = 40;
  std::vector<testing::ZipEntryLayout> likePkzip, clearsEarly;
  auto add = [](std::vector<testing::ZipEntryLayout>& to, const char* name, const Bytes& data,
                const testing::ShrinkOptions& o) {
    to.push_back(testing::CompressedEntry(name, 1, 0, data, testing::Shrink(data, o)));
  };
  add(likePkzip, "text", testing::TextSample(200000), {});
  add(likePkzip, "binary", testing::BinarySample(150000), {});
  add(likePkzip, "random", testing::RandomSample(60000), {});
  add(likePkzip, "runs", testing::RunsSample(80000), {});
  add(likePkzip, "wide", testing::TextSample(20000, 3), wideFromStart);
  add(clearsEarly, "clears", testing::TextSample(60000, 9), clearOften);
  for (const char* tool : {"unzip", "7zz"}) {
    if (!testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed (scripts/bootstrap.sh)";
  }
  EXPECT_EQ(testing::ToolRejects("unzip -tqq", testing::BuildZip(likePkzip).bytes), "");
  likePkzip.insert(likePkzip.end(), clearsEarly.begin(), clearsEarly.end());
  EXPECT_EQ(testing::ToolRejects("7zz t", testing::BuildZip(likePkzip).bytes), "");
}

}  // namespace
}  // namespace morvik
