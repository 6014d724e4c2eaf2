/*
 * Checks ExpandImploded, the decoder for imploded ZIP entries, from two sides. Round trips pack
 * sample data with the test encoder, run the decoder through the method harness and compare result
 * code, output and CRC. Hand-made tree descriptions and bit streams then reach cases the encoder
 * does not produce, such as damaged trees. General purpose flags tie both sides together: the same
 * value configures the encoder and tells the decoder which window and trees to expect, so the two
 * must agree. The last test lets outside tools judge the encoder itself.
 */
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

namespace morvik {
namespace {

using testing::Bytes;
using testing::ImplodeOptions;
using testing::LsbBitWriter;
using testing::MethodRun;
using testing::MethodSetup;

// zlib's crc32 with start value 0 gives the checksum ZIP uses, computed here from the original
// data and independently of the decoder's running CRC.
uint32_t ZipCrc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

// What follows an entry's data in a real archive (the next header or the central directory), so
// that a look-ahead past the last code reads real bytes, not the end of the file.
const Bytes kTrailing(64, 0x5A);

// Decodes data followed by kTrailing. The declared compressedSize is separate from the real length
// of data, which lets a test choose the size the decoder sees without changing the stream.
MethodRun Explode(const Bytes& data, uint16_t flags, int32_t uncompressedSize, int32_t compressedSize = -1) {
  MethodSetup setup;
  setup.flags = flags;
  setup.uncompressedSize = uncompressedSize;
  setup.compressedSize = compressedSize;
  setup.trailing = kTrailing;
  return testing::RunMethod([] { return ExpandImploded(); }, data, setup);
}

// Translates the entry flags into encoder options: value 2 selects the 8 KiB window, value 4 the
// literal tree. Flags 6 therefore mean both, and flags 0 mean 4 KiB with two trees.
ImplodeOptions Variant(uint16_t flags) {
  ImplodeOptions o;
  o.eightK = (flags & 2) != 0;
  o.literalTree = (flags & 4) != 0;
  return o;
}

// The four combinations of the two selecting bits.
const uint16_t kVariants[] = {0, 2, 4, 6};

TEST(Explode, RoundTripsEveryVariantOverDataKindsAndWindowBoundaries) {
  struct Case {
    const char* name;
    Bytes data;
  };
  // The 300 leading zeros give the encoder something to match against the zeros assumed before the
  // start of the entry.
  Bytes zerosThenText(300, 0);
  const Bytes text = testing::TextSample(5000, 8);
  zerosThenText.insert(zerosThenText.end(), text.begin(), text.end());
  const Case cases[] = {
      {"one byte", Bytes{'q'}},
      {"window minus one", testing::TextSample(32767)},
      {"window exactly", testing::TextSample(32768)},
      {"window plus one", testing::TextSample(32769)},
      {"several windows of text", testing::TextSample(150000, 5)},
      {"binary", testing::BinarySample(70000)},
      {"random", testing::RandomSample(20000)},
      {"runs", testing::RunsSample(70000)},
      {"zeros then text", zerosThenText},
  };
  for (uint16_t flags : kVariants) {
    for (const auto& c : cases) {
      // The option changes how the encoder packs, not what must come out, so the expected data is
      // the same in both passes.
      for (bool zerosBeforeStart : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", flags " + std::to_string(flags) +
                     (zerosBeforeStart ? ", matches before the start" : ""));
        ImplodeOptions o = Variant(flags);
        o.zerosBeforeStart = zerosBeforeStart;
        const MethodRun run = Explode(testing::Implode(c.data, o), flags, static_cast<int32_t>(c.data.size()));
        EXPECT_EQ(run.result, kExtractOk);
        EXPECT_TRUE(run.output == c.data) << "size " << run.output.size() << " vs " << c.data.size();
        EXPECT_EQ(run.crc, ZipCrc(c.data));
      }
    }
  }
}

// Proof that the round trips reach the longest matches (symbol 63 with extra byte 255), the
// farthest distances and matches reaching before the entry's start.
TEST(Explode, EncoderReachesLongestMatchesFarthestDistancesAndTheZeroPrefix) {
  for (uint16_t flags : kVariants) {
    SCOPED_TRACE(flags);
    ImplodeOptions o = Variant(flags);
    testing::ImplodeStats runs, text, zeros;
    testing::Implode(testing::RunsSample(70000), o, &runs);
    // The longest match is the minimum length plus 63 plus 255. The minimum is 3 with a literal
    // tree and 2 without, which gives 321 and 320.
    EXPECT_EQ(runs.longestMatch, o.literalTree ? 321u : 320u);
    EXPECT_GT(runs.extraLengthBytes, 0u);
    testing::Implode(testing::TextSample(150000, 5), o, &text);
    // Being within 64 bytes of the limit is enough: the distance must exceed 8128 for the 8 KiB
    // window and 4032 for the 4 KiB one.
    EXPECT_GT(text.farthestMatch, (o.eightK ? 8192u : 4096u) - 64);
    // Set only now, because o is shared and the two runs above are measured without the zero
    // prefix.
    o.zerosBeforeStart = true;
    Bytes zerosThenText(300, 0);
    testing::Implode(zerosThenText, o, &zeros);
    EXPECT_GT(zeros.matchesBeforeStart, 0u);
  }
}

// Flag bits other than 1 and 2 (encryption, data descriptor, UTF-8, ...) do not select anything.
TEST(Explode, OnlyFlagBits1And2SelectTheVariant) {
  const Bytes data = testing::TextSample(20000, 4);
  for (uint16_t flags : kVariants) {
    SCOPED_TRACE(flags);
    const Bytes packed = testing::Implode(data, Variant(flags));
    // The added bits are 0, 3, 6 and 11, none of which overlaps the selecting bits. Flags 2, for
    // example, become 0x084B. The cast is needed because the OR is computed as int.
    const MethodRun run = Explode(packed, static_cast<uint16_t>(flags | 0x0809 | 0x0040), 20000);
    EXPECT_EQ(run.result, kExtractOk);
    EXPECT_TRUE(run.output == data);
  }
}

TEST(Explode, TreeDescriptionsOfOneLengthPerByteUpTo256Bytes) {
  const Bytes data = testing::TextSample(10000, 6);
  ImplodeOptions o = Variant(6);
  o.oneLengthPerByte = true;
  testing::ImplodeStats st;
  const Bytes packed = testing::Implode(data, o, &st);
  // The first byte of a description holds the number of bytes that follow, less one, so 255 stands
  // for 256.
  ASSERT_EQ(packed[0], 255);  // 256 description bytes for the literal tree
  // Each tree costs its count byte plus one byte per symbol: 1 + 256 for literals, 1 + 64 each for
  // lengths and distances.
  EXPECT_EQ(st.treeBytes, 257u + 65u + 65u);
  const MethodRun run = Explode(packed, 6, 10000);
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_TRUE(run.output == data);
}

// Valid descriptions: 64 lengths of 6 bits (4 runs of 16) and 256 lengths of 8 bits (16 runs).
const Bytes kSixBitTree = {3, 0xF5, 0xF5, 0xF5, 0xF5};
// In each description byte the high four bits are the run length less one and the low four bits
// the code length less one. 0xF7 is thus 16 codes of 8 bits, and the leading 15 announces 16 such
// bytes, for 256 symbols.
const Bytes kEightBitLiteralTree = {15,   0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7,
                                    0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7};

// Joins the parts in stream order, which the callers must keep: literal tree if there is one,
// length tree, distance tree, then data.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An entry of size 0 still has its trees read and checked, so these need no data at all.
TEST(Explode, TreeDescriptionsThatDoNotFormAnExactCompleteCodeAreDamage) {
  struct Case {
    const char* name;
    Bytes bad;  // a description for a 64-symbol tree
  };
  // The first three rows describe 65, 65 and 48 lengths instead of 64; in the second, 48 + 15
  // leaves one place for a run of two. The last two have the right count but the wrong code space:
  // 64 codes of 1 bit need 32 times what exists, and 64 codes of 7 bits fill only half.
  const Case cases[] = {
      {"more lengths than symbols", {4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}},
      {"a run that crosses the end", {4, 0xF5, 0xF5, 0xF5, 0xE5, 0x15}},
      {"fewer lengths than symbols", {2, 0xF5, 0xF5, 0xF5}},
      {"over-subscribed: 64 codes of 1 bit", {3, 0xF0, 0xF0, 0xF0, 0xF0}},
      {"incomplete: 64 codes of 7 bits", {3, 0xF6, 0xF6, 0xF6, 0xF6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Explode(Concat({c.bad, kSixBitTree}), 0, 0).result, kExtractBadData) << "length tree";
    EXPECT_EQ(Explode(Concat({kSixBitTree, c.bad}), 0, 0).result, kExtractBadData) << "distance tree";
    // Flag value 4 puts a literal tree first, so the bad description is now the second one read.
    EXPECT_EQ(Explode(Concat({kEightBitLiteralTree, c.bad, kSixBitTree}), 4, 0).result, kExtractBadData)
        << "length tree after the literal tree";
  }
  // 15 runs of 16 give 240 lengths, 16 short of the 256 literals.
  const Bytes literalTooShort = {14,   0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7,
                                 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7};
  EXPECT_EQ(Explode(Concat({literalTooShort, kSixBitTree, kSixBitTree}), 4, 0).result, kExtractBadData);
  // The same trees, valid: nothing to write, and that is success.
  const MethodRun empty = Explode(Concat({kEightBitLiteralTree, kSixBitTree, kSixBitTree}), 6, 0);
  EXPECT_EQ(empty.result, kExtractOk);
  EXPECT_TRUE(empty.output.empty());
}

// Hand-made streams over two 6-bit trees (2 trees, 4 KiB): symbol s has canonical code s.
class TwoTreeStream {
 public:
  // A 1 bit announces a literal. The byte follows as 8 raw bits because these streams have no
  // literal tree.
  void Literal(uint8_t b) {
    bits_.Put(1, 1);
    bits_.Put(b, 8);
  }
  // Writes a 0 bit, the low 6 bits of distance - 1 raw, its upper part as a code, then the length
  // code. Match(10, 100) stores 99 as low bits 35 and upper part 1, with length symbol 8. Lengths
  // must be 2 to 320 and distances 1 to 4096 to fit the fields. Passing extra overrides the
  // computed extra byte, and only matters for symbol 63.
  void Match(unsigned length, unsigned distance, int extra = -1) {
    bits_.Put(0, 1);
    bits_.Put((distance - 1) & 0x3F, 6);
    testing::PutImplodeCode(bits_, (distance - 1) >> 6, 6);
    const unsigned symbol = length - 2 < 63 ? length - 2 : 63;
    testing::PutImplodeCode(bits_, symbol, 6);
    if (symbol == 63) bits_.Put(extra >= 0 ? static_cast<uint32_t>(extra) : length - 2 - 63, 8);
  }
  // The length tree precedes the distance tree. With no literal tree and 6 raw distance bits, the
  // result must be decoded with flags 0.
  Bytes Finish() const { return Concat({kSixBitTree, kSixBitTree, bits_.Finish()}); }

 private:
  LsbBitWriter bits_;
};

TEST(Explode, MatchBeforeTheFirstByteProducesZeros) {
  TwoTreeStream s;
  s.Match(10, 100);
  s.Literal('x');
  // Copying starts at offset 9, the last zero, takes the 'x' at offset 10, and then the zero this
  // same match has just written at offset 11. The copy must therefore go byte by byte.
  s.Match(3, 2);  // half in the zeros, half in the data
  const MethodRun run = Explode(s.Finish(), 0, 14);
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_EQ(run.output, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 0, 'x', 0}));
}

TEST(Explode, Symbol63TakesAnExtraByteUpTo320Bytes) {
  TwoTreeStream s;
  s.Literal('a');
  s.Match(320, 1);  // symbol 63, extra byte 255
  s.Match(65, 1);   // symbol 63, extra byte 0
  s.Literal('b');
  // 1 + 320 + 65 + 1 = 387 bytes, of which the first 386 are 'a'.
  const MethodRun run = Explode(s.Finish(), 0, 387);
  EXPECT_EQ(run.result, kExtractOk);
  Bytes expected(386, 'a');
  expected.push_back('b');
  EXPECT_EQ(run.output, expected);
}

// Entries above 200000 compressed bytes get an 8-bit root for the distance tree. With distance
// codes of up to 12 bits both widths need sub-tables; both must decode alike.
TEST(Explode, DistanceLookupWidthChangesAt200000WithoutChangingTheResult) {
  // The lengths form an exact complete code for 64 symbols. Lengths 1 to 6 use 63/64 of the code
  // space; the remaining 1/64 is 64 codes of 12 bits, filled by 6 codes of 11 bits (worth 12) and
  // 52 of 12 bits.
  std::vector<uint8_t> distanceLengths = {1, 2, 3, 4, 5, 6};
  distanceLengths.insert(distanceLengths.end(), 6, 11);
  distanceLengths.insert(distanceLengths.end(), 52, 12);
  const Bytes data = testing::TextSample(60000, 12);
  for (uint16_t flags : {uint16_t{2}, uint16_t{6}}) {
    ImplodeOptions o = Variant(flags);
    o.distanceLengths = distanceLengths;
    const Bytes packed = testing::Implode(data, o);
    // Only the declared size varies, the packed bytes stay the same. 200000 and 200001 lie on
    // either side of the switch.
    for (int32_t size : {int32_t{-1}, int32_t{200000}, int32_t{200001}, int32_t{5000000}}) {
      SCOPED_TRACE(std::to_string(flags) + " / " + std::to_string(size));
      const MethodRun run = Explode(packed, flags, 60000, size);
      EXPECT_EQ(run.result, kExtractOk);
      EXPECT_TRUE(run.output == data);
    }
  }
}

TEST(Explode, AbortStopsBeforeTheNextSymbolWithoutTheFinalFlush) {
  const Bytes data = testing::TextSample(5000);
  MethodSetup setup;
  setup.uncompressedSize = 5000;
  setup.trailing = kTrailing;
  const MethodRun run = testing::RunMethod(
      [] {
        // Set inside the callback, right before decoding, so the request is already pending at the
        // first symbol.
        g_extract.abortRequested = true;
        return ExpandImploded();
      },
      testing::Implode(data), setup);
  EXPECT_EQ(run.result, kExtractAborted);
  EXPECT_TRUE(run.output.empty());
}

TEST(Explode, FailedWriteIsReportedForFullAndFinalWindows) {
  // 100 bytes fit in the 32768-byte window and reach the write only in the final flush; 40000
  // bytes fill a window first.
  for (size_t size : {size_t{100}, size_t{40000}}) {
    MethodSetup setup;
    setup.uncompressedSize = static_cast<int32_t>(size);
    setup.failWrites = true;
    setup.trailing = kTrailing;
    const Bytes packed = testing::Implode(testing::TextSample(size));
    EXPECT_EQ(testing::RunMethod([] { return ExpandImploded(); }, packed, setup).result, kExtractWriteError);
  }
}

TEST(Explode, TruncatedEntryEndsWithReadErrorNotAHang) {
  const Bytes data = testing::TextSample(50000, 2);
  Bytes packed = testing::Implode(data, Variant(6));
  packed.resize(packed.size() / 2);
  // No trailing bytes are set here: they would stand in for the missing half and hide the end of
  // input.
  MethodSetup setup;
  setup.uncompressedSize = 50000;
  setup.flags = 6;
  const MethodRun run = testing::RunMethod([] { return ExpandImploded(); }, packed, setup);
  EXPECT_EQ(run.result, kExtractReadError);
  EXPECT_TRUE(run.inputExhausted);
  EXPECT_LT(run.output.size(), data.size());
}

// Info-ZIP unzip and 7-Zip, as black boxes, must accept what the encoder writes in every variant;
// otherwise the round trips above would only prove that encoder and decoder agree.
TEST(Explode, EncoderOutputPassesInfoZipAnd7Zip) {
  std::vector<testing::ZipEntryLayout> entries;
  for (uint16_t flags : kVariants) {
    // The flags are appended to the name so that entries of different variants stay distinct. The
    // 6 passed as the second argument is ZIP's method number for imploding, not a flag value.
    auto add = [&](const std::string& name, const Bytes& data, ImplodeOptions o) {
      entries.push_back(
          testing::CompressedEntry(name + std::to_string(flags), 6, flags, data, testing::Implode(data, o)));
    };
    ImplodeOptions o = Variant(flags);
    add("text", testing::TextSample(150000, 5), o);
    add("binary", testing::BinarySample(70000), o);
    add("runs", testing::RunsSample(70000), o);
    ImplodeOptions perByte = o;
    perByte.oneLengthPerByte = true;
    add("per-byte", testing::TextSample(10000, 6), perByte);
    ImplodeOptions zeros = o;
    zeros.zerosBeforeStart = true;
    Bytes zerosThenText(300, 0);
    const Bytes text = testing::TextSample(3000, 8);
    zerosThenText.insert(zerosThenText.end(), text.begin(), text.end());
    add("zeros-before-start", zerosThenText, zeros);
  }
  for (const char* tool : {"unzip", "7zz"}) {
    // One missing tool skips the whole test, including the check by the other.
    if (!testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed (scripts/bootstrap.sh)";
  }
  const Bytes zip = testing::BuildZip(entries).bytes;
  // An empty string is the answer expected when the tool accepts the archive.
  EXPECT_EQ(testing::ToolRejects("unzip -tqq", zip), "");
  EXPECT_EQ(testing::ToolRejects("7zz t", zip), "");
}

}  // namespace
}  // namespace morvik
