// The fast Inflate against the reference Inflate: on valid, damaged, truncated and random
// streams both must give the same result, output and CRC, leave the same input behind for a data
// descriptor, and refill (progress, abort polls, end-of-data filler) at the same points.
#include "decompress/inflate_fast.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decompress/decode_table.h"
#include "tests/support/fixture_archives.h"
#include "tests/support/inflate_stream_writer.h"
#include "tests/support/perf_differential.h"
#include "tests/support/sample_data.h"

namespace morvik {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::CompareWithReference;
using testing::DeflateWriter;
using testing::MethodSetup;

// --- Literal/length table filled from the code lengths ----------------------------------------

// What one pattern of (at least) 15 stream bits decodes to through a flat literal table: the
// symbol's entry with its bits counted from the code's first bit, or 0 where the per-symbol path
// decides. A literal, length or end of block agrees in every field the loop reads.
struct ResolvedCode {
  uint32_t entry;
  unsigned bits;  // the code's bits with a length's extra bits
  bool operator==(const ResolvedCode& o) const { return entry == o.entry && bits == o.bits; }
};

ResolvedCode ResolveLiteralPattern(const FastCodes& codes, unsigned pattern) {
  uint32_t entry = codes.literal[pattern & ((1u << kFastLiteralBits) - 1)];
  unsigned before = 0;
  if ((entry & kFastSubTable) == kFastSubTable) {
    before = entry & 63;
    const unsigned subBits = (entry >> 8) & 15;
    entry = codes.literalSub[(entry >> 16) + ((pattern >> before) & ((1u << subBits) - 1))];
  }
  if (entry & kFastSlow) return {0, 0};
  const unsigned bits = before + (entry & 63);
  if (entry & (kFastLiteral | kFastEndOfBlock)) return {entry & ~63u, bits};
  // A length: base and extra bits; the code's own length moves with the table it sits in.
  const unsigned codeBits = (entry >> 8) & 15;
  return {(entry & 0xFFFF0000u) | ((entry & 63) - codeBits), bits};
}

// Complete codes of `symbols` lengths over `count` symbols, split at random from one code of
// length 0 (any shape up to 15 bits), placed on random symbols.
std::vector<uint16_t> RandomCompleteCode(unsigned count, unsigned symbols, std::mt19937& rng) {
  std::vector<uint16_t> leaves = {0};
  while (leaves.size() < symbols) {
    const size_t at = rng() % leaves.size();
    if (leaves[at] == 15) continue;
    ++leaves[at];
    leaves.push_back(leaves[at]);
  }
  std::vector<uint16_t> lengths(count, 0);
  std::vector<unsigned> order(count);
  for (unsigned s = 0; s < count; ++s) order[s] = s;
  std::shuffle(order.begin(), order.end(), rng);
  for (unsigned i = 0; i < symbols; ++i) lengths[order[i]] = leaves[i];
  return lengths;
}

// Dynamic blocks fill the flat literal/length table straight from the code lengths; the table
// derived from the reference tables is what it must equal, pattern by pattern: a wrong canonical
// order, replication, sub-table width, a long end of block's look-ahead or a symbol valid data
// never has (286, 287) would show.
TEST(InflateFast, LiteralTableFromLengthsDecodesAsTheDerivedOne) {
  const uint16_t bases[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                              35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
  const uint16_t extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,          2,         2,
                              3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, kOpInvalid, kOpInvalid};
  struct Case {
    std::string name;
    std::vector<uint16_t> lengths;
  };
  std::vector<Case> cases;
  std::vector<uint16_t> fixed(288);
  for (unsigned s = 0; s < 288; ++s) fixed[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  cases.push_back({"fixed lengths", fixed});
  std::vector<uint16_t> chained(258, 0);  // the end of block at 12 bits behind codes of 1..11
  for (unsigned i = 0; i < 11; ++i) chained['a' + i] = static_cast<uint16_t>(i + 1);
  chained[256] = 12;
  chained['l'] = 13;
  chained['m'] = 14;
  chained['n'] = 15;
  chained[257] = 15;
  cases.push_back({"end of block in a chain of sub-tables", chained});
  std::vector<uint16_t> oneBit(257, 0);
  oneBit[256] = 1;
  cases.push_back({"a single 1-bit code", oneBit});
  std::vector<uint16_t> shortEnd(288, 0);  // the end of block shorter than the root, 286/287 used
  shortEnd[256] = 1;
  for (unsigned i = 0; i < 13; ++i) shortEnd['a' + i] = static_cast<uint16_t>(i + 2);
  shortEnd[286] = 15;
  shortEnd[287] = 15;
  cases.push_back({"short end of block, 286 and 287 coded", shortEnd});
  std::mt19937 rng(41);
  for (unsigned symbols : {2u, 30u, 120u, 257u, 286u, 288u})
    for (int n = 0; n < 8; ++n)
      cases.push_back({std::to_string(symbols) + " random codes #" + std::to_string(n),
                       RandomCompleteCode(symbols > 257 ? symbols : 257 + n, symbols, rng)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned count = static_cast<unsigned>(c.lengths.size());
    DecodeEntry* literals = nullptr;
    unsigned literalBits = 9;
    ASSERT_EQ(BuildDecodeTable(c.lengths.data(), count, 257, bases, extra, &literals, &literalBits), kBuildComplete);
    static FastCodes derived;
    static FastCodes direct;
    ASSERT_TRUE(BuildFastCodes(literals, literalBits, nullptr, 0, &derived));
    ASSERT_TRUE(BuildFastCodesFromLengths(c.lengths.data(), count, literalBits, bases, extra, nullptr, 0, &direct));
    FreeDecodeTable(literals);
    for (unsigned pattern = 0; pattern < (1u << 15); ++pattern) {
      const ResolvedCode want = ResolveLiteralPattern(derived, pattern);
      const ResolvedCode got = ResolveLiteralPattern(direct, pattern);
      if (!(got == want)) {
        ADD_FAILURE() << "pattern " << pattern << ": entry " << std::hex << got.entry << " (" << std::dec << got.bits
                      << " bits), derived " << std::hex << want.entry << " (" << std::dec << want.bits << " bits)";
        break;
      }
    }
  }
}

// --- Inputs -----------------------------------------------------------------------------------

Bytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"setup ", "folder ", "the ", "installer ", "\r\n", "archive ", "of ", "a "};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) text += kWords[rng() % 8];
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes Random(size_t size, uint32_t seed) { return testing::RandomBytes(size, seed); }

// Byte frequencies halve from group to group: the literal code gets lengths up to 15 bits, past
// the fast table's width, and matches come at distances of every size class, many rare ones too.
Bytes Skewed(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    if (out.size() > 64 && rng() % 3 == 0) {
      unsigned zeros = 0;
      while (zeros < 15 && (rng() & 1)) ++zeros;
      const size_t distance = std::min<size_t>(out.size(), (size_t{1} << zeros) + rng() % (size_t{1} << zeros));
      const size_t length = 3 + rng() % 40;
      for (size_t n = 0; n < length; ++n) out.push_back(out[out.size() - distance]);
    } else {
      unsigned zeros = 0;
      while (zeros < 31 && (rng() & 1)) ++zeros;
      out.push_back(static_cast<uint8_t>(zeros * 8 + rng() % 8));
    }
  }
  out.resize(size);
  return out;
}

Bytes Binary(size_t size, uint32_t seed) { return testing::ExecutableLikeBytes(size, seed); }

struct Packing {
  const char* name;
  int level;
  int strategy;
  int windowBits;  // raw Deflate: negative
  int memLevel;
  size_t flushEvery;  // 0: one Z_FINISH
};

const Packing kPackings[] = {
    {"level1", 1, Z_DEFAULT_STRATEGY, -15, 8, 0},        {"level6", 6, Z_DEFAULT_STRATEGY, -15, 8, 0},
    {"level9", 9, Z_DEFAULT_STRATEGY, -15, 9, 0},        {"fixed", 6, Z_FIXED, -15, 8, 0},
    {"huffman_only", 6, Z_HUFFMAN_ONLY, -15, 8, 0},      {"rle", 6, Z_RLE, -15, 8, 0},
    {"window9", 9, Z_DEFAULT_STRATEGY, -9, 8, 0},        {"memlevel1", 6, Z_DEFAULT_STRATEGY, -15, 1, 0},
    {"sync_flush", 6, Z_DEFAULT_STRATEGY, -15, 8, 3001}, {"stored", 0, Z_DEFAULT_STRATEGY, -15, 8, 0},
};

Bytes Deflate(const Bytes& data, const Packing& p) {
  z_stream z{};
  deflateInit2(&z, p.level, Z_DEFLATED, p.windowBits, p.memLevel, p.strategy);
  Bytes out(deflateBound(&z, data.size()) + 64 + data.size() / 100);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t at = 0;
  do {
    const size_t step = p.flushEvery ? std::min(p.flushEvery, data.size() - at) : data.size() - at;
    z.next_in = const_cast<uint8_t*>(data.data() + at);
    z.avail_in = static_cast<uInt>(step);
    at += step;
    deflate(&z, at == data.size() ? Z_FINISH : Z_SYNC_FLUSH);
  } while (at < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct NamedData {
  std::string name;
  Bytes data;
};

std::vector<NamedData> Inputs() {
  return {{"empty", {}},
          {"one_byte", {'x'}},
          {"text_small", Text(300, 1)},
          {"text", Text(200000, 2)},
          {"binary", Binary(300000, 3)},
          {"skewed", Skewed(400000, 4)},
          {"random", Random(70000, 5)},
          {"zeros", Bytes(100000, 0)}};
}

#define EXPECT_SAME_AS_REFERENCE(...)                         \
  do {                                                        \
    const std::string difference = __VA_ARGS__;               \
    EXPECT_EQ(difference, "") << "differs in " << difference; \
  } while (0)

// A data descriptor behind the stream, read from what the decoder leaves in the input; the size
// lets refills run on past the stream.
MethodSetup DescriptorBehindTheStream() {
  MethodSetup setup;
  setup.compressedSize = 0x7FFFFF9B;
  setup.trailing = Bytes{0x50, 0x4B, 0x07, 0x08, 0xDE, 0xAD, 0xBE, 0xEF, 1, 0, 0, 0, 1, 0, 0, 0};
  return setup;
}

// --- Valid streams ------------------------------------------------------------------------------

TEST(InflateFast, AgreesWithTheReferenceOnZlibStreamsOfEveryKind) {
  const std::vector<NamedData> inputs = Inputs();
  for (const Packing& packing : kPackings) {
    for (const NamedData& input : inputs) {
      SCOPED_TRACE(std::string(packing.name) + " " + input.name);
      const Bytes stream = Deflate(input.data, packing);
      // Exactly sized, and followed by a data descriptor the way a deferred-size entry is.
      EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream));
      MethodSetup deferred;
      deferred.compressedSize = 0x7FFFFF9B;
      deferred.trailing = Bytes{0x50, 0x4B, 0x07, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
      EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, deferred));
    }
  }
}

// The fixed codes' flat tables are derived when the fast loop first needs them: a fixed block
// decoded after the reference (which leaves them out) built the fixed tables must still run fast.
TEST(InflateFast, FixedBlocksRunFastAfterTheReferenceBuiltTheFixedTables) {
  const Bytes data = Text(50000, 7);
  const Bytes stream = Deflate(data, kPackings[3]);
  ASSERT_STREQ(kPackings[3].name, "fixed");
  ForgetFixedTables();
  EXPECT_EQ(testing::RunMethod(ExpandDeflatedReference, stream, MethodSetup()).result, kExtractOk);
  ForgetLastFastLoop();
  const testing::MethodRun run = testing::RunMethod(ExpandDeflated, stream, MethodSetup());
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_TRUE(run.output == data);
  EXPECT_STRNE(LastFastLoop(), "none");
}

// Matches at every distance up to 32768 all over the circular window: sources behind, ahead of
// (wrapped) and on the write position, copies that cross the window's end, blocks that end
// mid-byte, so the fast loop hands over in every position.
TEST(InflateFast, MatchesAcrossTheWindowWrapAgreeWithTheReference) {
  std::mt19937 rng(32768);
  DeflateWriter w;
  size_t produced = 0;
  const unsigned distances[] = {1, 2, 3, 5, 7, 8, 9, 16, 258, 1000, 32000, 32760, 32767, 32768};
  for (int block = 0; produced < 400000; ++block) {
    if (block % 6 == 5) {
      const Bytes raw = Random(rng() % 40000, rng());
      w.StoredBlock(false, raw);
      produced += raw.size();
      continue;
    }
    w.FixedBlock(false);
    for (int n = 0; n < 2000; ++n) {
      if (rng() % 3 == 0) {
        w.Literal(rng() % 256);
        ++produced;
      } else {
        const unsigned length = rng() % 4 ? 3 + rng() % 256 : 258;
        w.Match(length, rng() % 2 ? distances[rng() % 14] : 1 + rng() % 32768);
        produced += length;
      }
    }
    w.EndOfBlock();
  }
  w.FixedBlock(true);
  w.EndOfBlock();
  EXPECT_SAME_AS_REFERENCE(CompareWithReference(w.Finish()));
}

// Passes that start close to the window's end: three literals, then a match that ends before,
// at or past the point where its copy's words (or 16-byte pieces, from a source at least that far
// behind) would leave the window, or four literals that fill it. All writes must stay inside the
// window (the sanitizers see a byte past it), the window must be flushed when full, and the
// output must be the reference's.
TEST(InflateFast, PassesNearTheWindowEndStayInTheWindow) {
  for (unsigned passStart = kInflateWindowSize - 328; passStart < kInflateWindowSize; ++passStart) {
    for (unsigned last : {3u, 8u, 25u, 40u, 258u, 0u}) {  // 0: a fourth literal
      DeflateWriter w;
      w.FixedBlock(true);
      for (unsigned i = 0; i < 8; ++i) w.Literal('a' + i);
      unsigned produced = 8;
      while (passStart - produced > 258) {
        const unsigned length = passStart - produced >= 258 + 3 ? 258 : 100;  // leaves 3..258
        w.Match(length, 8);
        produced += length;
      }
      w.Match(passStart - produced, 8);  // a pass starts right behind this match
      for (unsigned i = 0; i < 3; ++i) w.Literal('x' + i);
      if (last == 0) {
        w.Literal('w');
      } else {
        w.Match(last, last % 2 ? 8 : 16);
      }
      for (unsigned i = 0; i < 64; ++i) w.Literal('a' + i % 8);
      w.EndOfBlock();
      SCOPED_TRACE(std::to_string(passStart) + " then " + std::to_string(last));
      EXPECT_SAME_AS_REFERENCE(CompareWithReference(w.Finish()));
    }
  }
}

// Literal codes of 12 to 15 bits go through the fast loop's sub-tables, and every handover must
// leave NeedBits' look-ahead exactly as the reference has it, also for a 1-bit code.
TEST(InflateFast, LongAndOneBitCodesAgreeWithTheReference) {
  testing::DynamicHeader header;
  header.literalLengths.assign(288, 0);
  // Literals 'a'..'n' with lengths 1..14, 'o' 15, the end of block 15: complete.
  for (unsigned i = 0; i < 14; ++i) header.literalLengths['a' + i] = static_cast<uint8_t>(i + 1);
  header.literalLengths['o'] = 15;
  header.literalLengths[256] = 15;
  header.distanceLengths.assign(30, 0);
  header.distanceLengths[0] = 1;
  std::mt19937 rng(15);
  DeflateWriter w;
  for (int block = 0; block < 8; ++block) {
    w.DynamicBlock(false, header);
    for (int n = 0; n < 20000; ++n) {
      unsigned i = 0;
      while (i < 14 && (rng() & 1)) ++i;
      w.Literal('a' + i);
    }
    w.EndOfBlock();
  }
  w.FixedBlock(true);
  w.EndOfBlock();
  EXPECT_SAME_AS_REFERENCE(CompareWithReference(w.Finish()));
}

// Sub-tables end where the end-of-block code ends, so with 10-, 11- and 12-bit codes beside a
// 12-bit end of block the longer literal and length codes continue through chains of one-bit
// tables, the end of block three tables deep; distance codes of 13 to 15 bits need a third table.
// The fast loop resolves each chain in one sub-table of its own and must decode, and look ahead
// (seen in what it leaves behind for a data descriptor), exactly as the walk through the chain.
TEST(InflateFast, CodesBehindChainedSubTablesAgreeWithTheReference) {
  testing::DynamicHeader header;
  header.literalLengths.assign(258, 0);
  // 'a'..'j' 1..10 bits, 'k' 11, the end of block 12, 'l' 13, 'm' 14, 'n' and length symbol 257
  // 15 bits: a complete code.
  for (unsigned i = 0; i < 11; ++i) header.literalLengths['a' + i] = static_cast<uint8_t>(i + 1);
  header.literalLengths[256] = 12;
  header.literalLengths['l'] = 13;
  header.literalLengths['m'] = 14;
  header.literalLengths['n'] = 15;
  header.literalLengths[257] = 15;
  // Distance symbols 0..13 with 1..14 bits, 14 and 15 with 15 bits: complete.
  header.distanceLengths.assign(16, 0);
  for (unsigned d = 0; d < 14; ++d) header.distanceLengths[d] = static_cast<uint8_t>(d + 1);
  header.distanceLengths[14] = 15;
  header.distanceLengths[15] = 15;
  auto symbols = [&](DeflateWriter& w, std::mt19937& rng, int count) {
    for (int n = 0; n < count; ++n) {
      if (n > 300 && rng() % 4 == 0) {
        w.LengthSymbol(257, 0);  // 3 bytes, from distances of every code length
        unsigned d = 0;
        while (d < 15 && rng() % 3 != 0) ++d;
        w.DistanceSymbol(d, 0);
      } else {
        w.Literal('a' + rng() % 14);  // the long codes as often as the short ones
      }
    }
  };
  std::mt19937 rng(27);
  DeflateWriter w;
  for (int block = 0; block < 6; ++block) {
    w.DynamicBlock(false, header);
    symbols(w, rng, 30000);
    w.EndOfBlock();
  }
  w.FixedBlock(true);
  w.EndOfBlock();
  EXPECT_SAME_AS_REFERENCE(CompareWithReference(w.Finish()));

  const MethodSetup descriptor = DescriptorBehindTheStream();
  for (int count = 400; count < 416; ++count) {
    DeflateWriter last;
    last.DynamicBlock(true, header);
    std::mt19937 same(count);
    symbols(last, same, count);
    last.EndOfBlock();
    SCOPED_TRACE(std::to_string(count) + " symbols before the end of block");
    EXPECT_SAME_AS_REFERENCE(CompareWithReference(last.Finish(), descriptor));
  }
}

// An end-of-block code shorter than the table's root: NeedBits has fetched the root's width, more
// than the code, and a data descriptor is read from what it left behind. For every bit position
// of the code, the fast loop must hand back just those bytes.
TEST(InflateFast, ShortEndOfBlockCodeLeavesTheReferenceLookAheadBehind) {
  testing::DynamicHeader header;
  header.literalLengths.assign(257, 0);
  header.literalLengths[256] = 1;  // end of block "0"; 'a'..'h' 2..9 bits, 'i' 9 bits: complete
  for (unsigned i = 0; i < 8; ++i) header.literalLengths['a' + i] = static_cast<uint8_t>(i + 2);
  header.literalLengths['i'] = 9;
  header.distanceLengths = {1};
  const MethodSetup descriptor = DescriptorBehindTheStream();
  for (unsigned literals = 40; literals < 56; ++literals) {
    DeflateWriter w;
    w.DynamicBlock(true, header);
    for (unsigned n = 0; n < literals; ++n) w.Literal(n % 3 ? 'a' : 'b');
    w.EndOfBlock();
    SCOPED_TRACE(std::to_string(literals) + " literals");
    EXPECT_SAME_AS_REFERENCE(CompareWithReference(w.Finish(), descriptor));
  }
}

// A literal code of 1 and 2 bits (root width 2) with a distance code whose root is 6 bits wide:
// NeedBits' look-ahead for a 1-bit distance code reaches past the next symbols', so when the fast
// loop stops right after such a match and the block ends soon after, the input left behind
// depends on it. Every position of that match relative to the end of the input is tried.
TEST(InflateFast, DistanceLookAheadBeyondATinyLiteralRootIsKept) {
  testing::DynamicHeader header;
  header.literalLengths.assign(258, 0);
  header.literalLengths['a'] = 1;
  header.literalLengths[256] = 2;
  header.literalLengths[257] = 2;  // length 3
  header.distanceLengths = {1, 2, 3, 4, 5, 6, 6};
  for (unsigned lead = 0; lead < 48; ++lead) {
    DeflateWriter w;
    w.DynamicBlock(true, header);
    for (unsigned n = 0; n < 40 + lead; ++n) w.Literal('a');
    w.LengthSymbol(257, 0);
    w.DistanceSymbol(0, 0);
    w.EndOfBlock();
    const Bytes stream = w.Finish();
    for (size_t trailing = 0; trailing < 12; ++trailing) {
      MethodSetup setup;
      setup.compressedSize = 0x7FFFFF9B;
      setup.trailing = Bytes(trailing, 0x77);
      SCOPED_TRACE(std::to_string(lead) + " leading literals, " + std::to_string(trailing) + " bytes behind");
      EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, setup));
    }
  }
}

// A distance code whose shortest code is wider than the flat distance table (an incomplete code
// of one 10-bit code here) gets no flat tables: the block is decoded symbol by symbol, through
// literal/length tables that must then be built (where they are otherwise only shaped).
TEST(InflateFast, BlockWithADistanceRootWiderThanTheFlatTableDecodesSymbolBySymbol) {
  testing::DynamicHeader header;
  header.literalLengths.assign(258, 0);
  for (const unsigned symbol : {unsigned{'a'}, unsigned{'b'}}) header.literalLengths[symbol] = 2;
  for (const unsigned symbol : {unsigned{'c'}, unsigned{'d'}, 256u, 257u}) header.literalLengths[symbol] = 3;
  header.distanceLengths = {0, 0, 0, 10};
  DeflateWriter w;
  w.DynamicBlock(true, header);
  for (int n = 0; n < 300; ++n) {
    w.Literal('a');
    w.Literal('b');
    w.Literal('c');
    w.Literal('d');
    w.LengthSymbol(257, 0);  // 3 bytes at distance 4
    w.DistanceSymbol(3, 0);
  }
  w.EndOfBlock();
  EXPECT_SAME_AS_REFERENCE(CompareWithReference(w.Finish()));
}

// In a block whose distance entries keep their look-ahead (as above), the distances with extra
// bits must still come out right: matches of distance symbols 4 to 6 with every extra value,
// over output that differs from byte to byte.
TEST(InflateFast, DistanceExtraBitsAreReadWhereTheLookAheadIsKept) {
  testing::DynamicHeader header;
  header.literalLengths.assign(258, 0);
  header.literalLengths['a'] = 2;
  header.literalLengths['b'] = 2;
  header.literalLengths[256] = 2;
  header.literalLengths[257] = 2;  // length 3
  header.distanceLengths = {1, 2, 3, 4, 5, 6, 6};
  std::mt19937 rng(6);
  DeflateWriter w;
  w.DynamicBlock(true, header);
  for (unsigned n = 0; n < 64; ++n) w.Literal(rng() % 2 ? 'a' : 'b');
  for (unsigned n = 0; n < 4000; ++n) {
    const unsigned symbol = 4 + rng() % 3;
    w.LengthSymbol(257, 0);
    w.DistanceSymbol(symbol, rng() % (symbol == 6 ? 4 : 2));
    w.Literal(rng() % 2 ? 'a' : 'b');
  }
  w.EndOfBlock();
  EXPECT_SAME_AS_REFERENCE(CompareWithReference(w.Finish()));
}

// One pass of the fast loop may take three 11-bit literal codes of the flat table and then a
// 15-bit length code with 5 extra bits (53 bits) before it tops up again. At the end of the input
// buffer it may start a pass only with that many bits of real input in hand: past the buffer's
// last byte lie no input bits (the filler stands for whatever is there). Passes of four literals
// and of three literals and a match are made to straddle the buffer's end at every bit offset.
TEST(InflateFast, PassesAtTheInputBufferEndUseOnlyRealInputBits) {
  testing::DynamicHeader header;
  header.literalLengths.assign(285, 0);
  // 'a'..'h' 1..8 bits; 'k'..'n' 11 bits, sharing their first 9 bits (so they resolve in the flat
  // table); 'o', 'p' and the end of block 11 bits, 'q' 12, 'r' 13, 's' 14, 't' and length
  // symbol 284 (lengths 227..258, 5 extra bits) 15 bits, behind the other 9-bit prefix: complete.
  for (unsigned i = 0; i < 8; ++i) header.literalLengths['a' + i] = static_cast<uint8_t>(i + 1);
  for (char c : {'k', 'l', 'm', 'n', 'o', 'p'}) header.literalLengths[static_cast<uint8_t>(c)] = 11;
  header.literalLengths[256] = 11;
  header.literalLengths['q'] = 12;
  header.literalLengths['r'] = 13;
  header.literalLengths['s'] = 14;
  header.literalLengths['t'] = 15;
  header.literalLengths[284] = 15;
  header.distanceLengths = {1, 1};
  for (unsigned lead = 0; lead < 98; ++lead) {
    DeflateWriter w;
    w.DynamicBlock(true, header);
    for (unsigned n = 0; n < lead; ++n) w.Literal('a');
    for (unsigned group = 0; group < 700; ++group) {
      for (unsigned n = 0; n < 7; ++n) w.Literal('k' + (group + n) % 4);
      w.LengthSymbol(284, group % 31);
      w.DistanceSymbol(0, 0);
    }
    w.EndOfBlock();
    const Bytes stream = w.Finish();
    for (const uint8_t filler : {0x00, 0xFF}) {
      SCOPED_TRACE(std::to_string(lead) + " leading literals, filler " + std::to_string(filler));
      EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, DescriptorBehindTheStream(), -1, filler));
    }
  }
}

// --- Refills, aborts, the end of data -----------------------------------------------------------

// An abort requested in any refill stops both decoders before the same symbol.
TEST(InflateFast, AbortAtAnyRefillStopsAtTheSameSymbol) {
  const Packing level6 = kPackings[1];
  const Bytes stream = Deflate(Skewed(120000, 9), level6);
  const int refills = static_cast<int>(stream.size() / kInputBufferSize) + 1;
  for (int k = 0; k <= refills; ++k) {
    SCOPED_TRACE("abort at refill " + std::to_string(k));
    EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, MethodSetup(), k));
  }
}

// A dynamic header's code lengths are read with word loads while the input buffer holds them.
// Put across the buffer's end at every byte and bit position, with repeats that stay inside the
// declared total or run past it (16 and 17: the CRC result, 18: damaged data) and with a pattern
// the code-length code lacks, headers must give the reference's result, output, refills (an
// abort at the refill inside the header) and input left behind.
TEST(InflateFast, CodeLengthsAcrossTheInputBufferEndAgreeWithTheReference) {
  // 'a'..'g' and the end of block 3 bits, two 1-bit distance codes; 257 + 2 lengths sent as
  // 18 (97 zeros), 3, 16 (6 more), 18 (138 zeros), 18 (14 zeros), 3, then the distance lengths.
  testing::DynamicHeader valid;
  valid.literalLengths.assign(257, 0);
  for (unsigned i = 0; i < 7; ++i) valid.literalLengths['a' + i] = 3;
  valid.literalLengths[256] = 3;
  valid.distanceLengths = {1, 1};
  const std::vector<std::pair<unsigned, unsigned>> lead = {{18, 86}, {3, 0}, {16, 3}, {18, 127}, {18, 3}, {3, 0}};
  auto withTail = [&](std::vector<std::pair<unsigned, unsigned>> tail) {
    testing::DynamicHeader h = valid;
    h.lengthSymbols = lead;
    h.lengthSymbols.insert(h.lengthSymbols.end(), tail.begin(), tail.end());
    return h;
  };
  testing::DynamicHeader oneBitCode = valid;  // only 18 has a code ("0"): a "1" matches nothing
  oneBitCode.codeLengthLengths.assign(19, 0);
  oneBitCode.codeLengthLengths[18] = 1;
  oneBitCode.lengthSymbols = {{18, 127}, {18, 0}};
  struct Case {
    const char* name;
    testing::DynamicHeader header;
    bool stray;  // a "1" bit behind the sent symbols
  };
  const Case cases[] = {
      {"repeats within the total", withTail({{1, 0}, {1, 0}}), false},
      {"16 past the total", withTail({{1, 0}, {16, 0}}), false},
      {"17 past the total", withTail({{17, 0}}), false},
      {"18 past the total", withTail({{18, 0}}), false},
      {"a pattern the code lacks", oneBitCode, true},
  };
  for (const Case& c : cases) {
    for (unsigned shift = 0; shift < 40; ++shift) {
      DeflateWriter w;
      w.StoredBlock(false, Bytes(kInputBufferSize - 48 + shift, 'x'));
      w.FixedBlock(false);
      for (unsigned n = 0; n < shift % 8; ++n) w.Literal(0x90);  // 9 bits each: every bit position
      w.EndOfBlock();
      w.DynamicBlock(true, c.header);
      if (c.stray) w.Bits(1, 1);
      for (unsigned n = 0; n < 300; ++n) w.Literal('a' + n % 7);
      w.EndOfBlock();
      const Bytes stream = w.Finish();
      SCOPED_TRACE(std::string(c.name) + ", shifted by " + std::to_string(shift));
      EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, DescriptorBehindTheStream()));
      EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, MethodSetup(), 1));
    }
  }
}

// A stream cut anywhere (or a compressed size too small) runs into the end-of-data rule; the
// filler the stale buffer serves must be decoded the same way, whatever it holds.
TEST(InflateFast, TruncatedStreamsAndShortSizesAgreeWithTheReference) {
  const Bytes stream = Deflate(Binary(60000, 11), kPackings[1]);
  std::mt19937 rng(12);
  for (int n = 0; n < 60; ++n) {
    const size_t cut = rng() % stream.size();
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes head(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    for (uint8_t filler : {0x00, 0xFF, 0x5A}) EXPECT_SAME_AS_REFERENCE(CompareWithReference(head, {}, -1, filler));
    MethodSetup shortSize;
    shortSize.compressedSize = static_cast<int32_t>(cut);
    EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, shortSize, -1, 0x33));
  }
}

// Stored blocks move whole refills from the read-ahead straight to the window, where the
// reference moves every byte through inputBuffer: an abort in any refill, a stream cut or a
// compressed size ending next to a refill's boundary, and whatever the filler then serves must
// come out the same.
TEST(InflateFast, StoredBlocksStraightToTheWindowAgreeWithTheReference) {
  const Bytes data = Random(150000, 31);
  for (const Packing& packing : {kPackings[9], kPackings[1]}) {
    SCOPED_TRACE(packing.name);
    const Bytes stream = Deflate(data, packing);
    EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, DescriptorBehindTheStream()));
    const int refills = static_cast<int>(stream.size() / kInputBufferSize) + 1;
    for (int k = 0; k <= refills; ++k) {
      SCOPED_TRACE("abort at refill " + std::to_string(k));
      EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, MethodSetup(), k));
    }
    for (size_t boundary : {size_t{4096}, size_t{30720}, size_t{65536}, size_t{100352}}) {
      for (size_t cut = boundary - 2; cut <= boundary + 2; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes head(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        for (uint8_t filler : {0x00, 0xA5}) EXPECT_SAME_AS_REFERENCE(CompareWithReference(head, {}, -1, filler));
        MethodSetup shortSize;
        shortSize.compressedSize = static_cast<int32_t>(cut);
        EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, shortSize, -1, 0x33));
      }
    }
  }
}

// The one place the buffer's stale contents reach the output: a stream ending right behind a
// straight refill that filled the window to its last byte. The end-of-data filler then serves
// inputBuffer as it stands, its first byte lands in the window's last one, and the full window is
// written before the stored block notices the end of its input. That byte must be what the
// reference has there: the first of the bytes the straight refill moved.
TEST(InflateFast, FillerAfterAStraightRefillIsWhatTheBufferWouldHold) {
  // 1228 empty stored blocks put the data 6145 bytes into the stream, so that its refill boundary
  // at 38912 meets output position 32767.
  DeflateWriter w;
  for (int n = 0; n < 1228; ++n) w.StoredBlock(false, {});
  w.StoredBlock(true, Random(40000, 33));
  Bytes stream = w.Finish();
  stream.resize(38912);
  for (uint8_t filler : {0x00, 0xC3}) EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, {}, -1, filler));
}

// --- Damaged and random streams -----------------------------------------------------------------

TEST(InflateFast, DamagedStreamsGiveTheReferenceResultAndOutput) {
  std::mt19937 rng(13);
  const std::vector<NamedData> inputs = Inputs();
  for (int n = 0; n < 150; ++n) {
    const NamedData& input = inputs[rng() % inputs.size()];
    Bytes stream = Deflate(input.data, kPackings[rng() % 9]);
    if (stream.empty()) continue;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    SCOPED_TRACE(input.name + " damaged, case " + std::to_string(n));
    EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, {}, -1, static_cast<uint8_t>(rng())));
  }
}

TEST(InflateFast, RandomBytesGiveTheReferenceResultAndOutput) {
  std::mt19937 rng(14);
  for (int n = 0; n < 400; ++n) {
    Bytes stream = Random(1 + rng() % 5000, rng());
    // Mostly dynamic block headers, which get furthest into a random stream.
    if (n % 2) stream[0] = static_cast<uint8_t>((stream[0] & ~6u) | 4u);
    SCOPED_TRACE("case " + std::to_string(n));
    EXPECT_SAME_AS_REFERENCE(CompareWithReference(stream, {}, -1, static_cast<uint8_t>(rng())));
  }
}

// --- Real archives ------------------------------------------------------------------------------

using testing::Le16;
using testing::Le32;

TEST(InflateFast, DeflatedEntriesOfRealArchivesAgreeWithTheReference) {
  const std::string dir = testing::LegacyFixtureDir();
  std::vector<std::string> names;
  MORVIK_REQUIRE_FIXTURE_CORPUS();
  ASSERT_TRUE(testing::ListLegacyFixtureArchives(&names)) << "no fixtures at " << dir;
  size_t compared = 0;
  for (const std::string& name : names) {
    std::ifstream in(dir + name, std::ios::binary);
    const Bytes zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The local headers of Deflated entries (the first 40 of a large jar do), with whatever
    // follows each in the file.
    unsigned entries = 0;
    for (size_t at = 0; at + 30 <= zip.size() && entries < 40; ++at) {
      if (Le32(zip, at) != 0x04034B50 || Le16(zip, at + 8) != 8 || (Le16(zip, at + 6) & 1)) continue;
      const size_t start = at + 30 + Le16(zip, at + 26) + Le16(zip, at + 28);
      if (start > zip.size()) continue;
      // The entry's data and what follows it as far as a refill could reach; all the rest when
      // the size is left to a data descriptor.
      const uint32_t size = Le32(zip, at + 18);
      const bool deferred = (Le16(zip, at + 6) & 8) && size == 0;
      const size_t end = deferred ? zip.size() : std::min<size_t>(zip.size(), start + size + 2 * kInputBufferSize);
      const Bytes rest(zip.begin() + static_cast<std::ptrdiff_t>(start),
                       zip.begin() + static_cast<std::ptrdiff_t>(end));
      MethodSetup setup;
      setup.compressedSize = deferred ? 0x7FFFFF9B : static_cast<int32_t>(size);
      SCOPED_TRACE(name + " entry at " + std::to_string(at));
      EXPECT_SAME_AS_REFERENCE(CompareWithReference(rest, setup));
      ++compared;
      ++entries;
    }
  }
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace morvik
