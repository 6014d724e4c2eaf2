#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "decompress/decode_table.h"
#include "decompress/inflate_reference.h"
#include "decompress/methods.h"
#include "os/host/host_hooks.h"
#include "tests/support/fixture_archives.h"
#include "tests/support/inflate_stream_writer.h"
#include "tests/support/method_harness.h"
#include "tests/support/sample_data.h"

namespace morvik {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::DeflateWriter;
using testing::DynamicHeader;
using testing::MethodRun;
using testing::MethodSetup;
using testing::RunMethod;

MethodRun Inflate(const Bytes& stream, const MethodSetup& setup = MethodSetup()) {
  return RunMethod(ExpandDeflated, stream, setup);
}

uint32_t ZlibCrc(const Bytes& data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// --- Inputs -----------------------------------------------------------------------------------

Bytes TextData(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ",  "setup ",    "folder ", "installer ", "of ",      "and ",
                                       "file ", "window ",   "\r\n",    "extract ",   "archive ", "a ",
                                       "temp ", "registry ", "value ",  "to ",        "Windows ", "99 "};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) text += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes BinaryData(size_t size, uint32_t seed) { return testing::ExecutableLikeBytes(size, seed); }

Bytes RandomData(size_t size, uint32_t seed) { return testing::RandomBytes(size, seed); }

// Runs of one byte, up to a few thousand long: long matches at distance 1.
Bytes RunsData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) out.insert(out.end(), 1 + rng() % 3000, static_cast<uint8_t>(rng() % 4));
  out.resize(size);
  return out;
}

Bytes MixedData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const size_t piece = 1 + rng() % 20000;
    Bytes part;
    switch (rng() % 4) {
      case 0: part = TextData(piece, rng()); break;
      case 1: part = BinaryData(piece, rng()); break;
      case 2: part = RandomData(piece, rng()); break;
      default: part = RunsData(piece, rng());
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(size);
  return out;
}

struct NamedInput {
  std::string name;
  Bytes data;
};

const std::vector<NamedInput>& RoundTripInputs() {
  static const std::vector<NamedInput> inputs = [] {
    std::vector<NamedInput> list = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"text", TextData(100000, 1)},
        {"binary", BinaryData(100000, 2)},
        {"random", RandomData(70000, 3)},
        {"runs", RunsData(100000, 4)},
    };
    // Sizes around one and two windows.
    for (size_t size : {32767, 32768, 32769, 65535, 65536, 65537})
      list.push_back({"mixed " + std::to_string(size), MixedData(size, static_cast<uint32_t>(size))});
    return list;
  }();
  return inputs;
}

// --- zlib as the reference compressor ---------------------------------------------------------

enum class Flush { kNone, kSync, kFull };

struct ZlibSettings {
  const char* name;
  int level = Z_DEFAULT_COMPRESSION;
  int windowBits = -15;  // raw Deflate
  int memLevel = 8;
  int strategy = Z_DEFAULT_STRATEGY;
  Flush flush = Flush::kNone;
  size_t flushEvery = 0;  // input bytes between flushes
};

void PrintTo(const ZlibSettings& settings, std::ostream* os) { *os << settings.name; }

Bytes ZlibDeflate(const Bytes& data, const ZlibSettings& settings) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, settings.level, Z_DEFLATED, settings.windowBits, settings.memLevel, settings.strategy),
            Z_OK);
  Bytes out;
  uint8_t buffer[16384];
  auto pump = [&](const uint8_t* in, size_t n, int flush) {
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = static_cast<uInt>(n);
    int status;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      status = deflate(&z, flush);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  };
  const size_t step = settings.flush == Flush::kNone ? std::max<size_t>(data.size(), 1) : settings.flushEvery;
  const int flush = settings.flush == Flush::kSync   ? Z_SYNC_FLUSH
                    : settings.flush == Flush::kFull ? Z_FULL_FLUSH
                                                     : Z_NO_FLUSH;
  for (size_t at = 0; at < data.size(); at += step) pump(data.data() + at, std::min(step, data.size() - at), flush);
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

void ExpectRoundTrip(const Bytes& data, const Bytes& stream) {
  const MethodRun run = Inflate(stream);
  ASSERT_EQ(run.result, kExtractOk);
  ASSERT_EQ(run.output.size(), data.size());
  EXPECT_TRUE(run.output == data) << "decoded bytes differ";
  EXPECT_EQ(run.crc, ZlibCrc(data));
}

std::vector<ZlibSettings> AllZlibSettings() {
  std::vector<ZlibSettings> list;
  const char* levelNames[] = {"level0", "level1", "level2", "level3", "level4",
                              "level5", "level6", "level7", "level8", "level9"};
  for (int level = 0; level <= 9; ++level) {
    ZlibSettings s{levelNames[level]};
    s.level = level;
    list.push_back(s);
  }
  ZlibSettings s{"filtered"};
  s.strategy = Z_FILTERED;
  list.push_back(s);
  s = ZlibSettings{"huffman_only"};
  s.strategy = Z_HUFFMAN_ONLY;
  list.push_back(s);
  s = ZlibSettings{"rle"};
  s.strategy = Z_RLE;
  list.push_back(s);
  s = ZlibSettings{"fixed"};
  s.strategy = Z_FIXED;
  list.push_back(s);
  const char* windowNames[] = {"window9", "window10", "window11", "window12", "window13", "window14"};
  for (int bits = 9; bits <= 14; ++bits) {
    s = ZlibSettings{windowNames[bits - 9]};
    s.level = 9;
    s.windowBits = -bits;
    list.push_back(s);
  }
  s = ZlibSettings{"memlevel1"};
  s.memLevel = 1;
  list.push_back(s);
  s = ZlibSettings{"memlevel9"};
  s.level = 9;
  s.memLevel = 9;
  list.push_back(s);
  // Flushes put empty stored blocks (and byte alignment) in the middle of the stream.
  s = ZlibSettings{"sync_flush"};
  s.flush = Flush::kSync;
  s.flushEvery = 10000;
  list.push_back(s);
  s = ZlibSettings{"sync_flush_often_fast"};
  s.level = 1;
  s.flush = Flush::kSync;
  s.flushEvery = 777;
  list.push_back(s);
  s = ZlibSettings{"full_flush"};
  s.flush = Flush::kFull;
  s.flushEvery = 10000;
  list.push_back(s);
  s = ZlibSettings{"full_flush_stored"};
  s.level = 0;
  s.flush = Flush::kFull;
  s.flushEvery = 5000;
  list.push_back(s);
  return list;
}

class ZlibRoundTrip : public ::testing::TestWithParam<ZlibSettings> {};

TEST_P(ZlibRoundTrip, EveryInputDecodesToTheOriginalWithTheRightCrc) {
  for (const NamedInput& input : RoundTripInputs()) {
    SCOPED_TRACE(input.name);
    ExpectRoundTrip(input.data, ZlibDeflate(input.data, GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ZlibRoundTrip, ::testing::ValuesIn(AllZlibSettings()),
                         [](const ::testing::TestParamInfo<ZlibSettings>& info) { return info.param.name; });

class ZlibLargeRoundTrip : public ::testing::TestWithParam<ZlibSettings> {};

TEST_P(ZlibLargeRoundTrip, SeveralMegabytesDecodeToTheOriginal) {
  static const Bytes data = MixedData(3 << 20, 42);
  ExpectRoundTrip(data, ZlibDeflate(data, GetParam()));
}

std::vector<ZlibSettings> LargeSettings() {
  std::vector<ZlibSettings> list;
  for (const ZlibSettings& s : AllZlibSettings()) {
    const std::string name = s.name;
    if (name == "level1" || name == "level6" || name == "level9" || name == "huffman_only" || name == "rle" ||
        name == "sync_flush")
      list.push_back(s);
  }
  return list;
}

INSTANTIATE_TEST_SUITE_P(Settings, ZlibLargeRoundTrip, ::testing::ValuesIn(LargeSettings()),
                         [](const ::testing::TestParamInfo<ZlibSettings>& info) { return info.param.name; });

// --- Real archives made by other tools --------------------------------------------------------

using testing::Le16;
using testing::Le32;

struct DeflatedEntry {
  size_t dataStart;
  uint32_t compressedSize, uncompressedSize, crc;
};

// The method-8 entries of an archive, found through its central directory. Offsets are taken
// relative to where the directory really is, so archives with bytes in front work too.
std::vector<DeflatedEntry> DeflatedEntries(const Bytes& zip) {
  std::vector<DeflatedEntry> entries;
  if (zip.size() < 22) return entries;
  size_t eocd = zip.size() - 22 + 1;
  while (eocd-- > 0) {
    if (Le32(zip, eocd) == 0x06054B50 && eocd + 22 + Le16(zip, eocd + 20) == zip.size()) break;
  }
  if (eocd == static_cast<size_t>(-1)) return entries;
  const uint32_t count = Le16(zip, eocd + 10), cdSize = Le32(zip, eocd + 12), cdOffset = Le32(zip, eocd + 16);
  const int64_t delta = static_cast<int64_t>(eocd) - cdSize - cdOffset;
  size_t at = static_cast<size_t>(cdOffset + delta);
  for (uint32_t n = 0; n < count && at + 46 <= zip.size() && Le32(zip, at) == 0x02014B50; ++n) {
    const uint32_t flags = Le16(zip, at + 8), method = Le16(zip, at + 10);
    const size_t local = static_cast<size_t>(Le32(zip, at + 42) + delta);
    if (method == 8 && !(flags & 1) && local + 30 <= zip.size() && Le32(zip, local) == 0x04034B50) {
      entries.push_back({local + 30 + Le16(zip, local + 26) + Le16(zip, local + 28), Le32(zip, at + 20),
                         Le32(zip, at + 24), Le32(zip, at + 16)});
    }
    at += 46 + Le16(zip, at + 28) + Le16(zip, at + 30) + Le16(zip, at + 32);
  }
  return entries;
}

TEST(InflateArchives, DeflatedEntriesFromOtherToolsDecodeWithTheirRecordedCrc) {
  const std::string dir = testing::LegacyFixtureDir();
  std::vector<std::string> names;
  MORVIK_REQUIRE_FIXTURE_CORPUS();
  ASSERT_TRUE(testing::ListLegacyFixtureArchives(&names)) << "no fixtures at " << dir;
  size_t decoded = 0;
  for (const std::string& name : names) {
    std::ifstream in(dir + name, std::ios::binary);
    const Bytes zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const DeflatedEntry& e : DeflatedEntries(zip)) {
      SCOPED_TRACE(name + " at " + std::to_string(e.dataStart));
      ASSERT_LE(e.dataStart + e.compressedSize, zip.size());
      const auto begin = zip.begin() + static_cast<std::ptrdiff_t>(e.dataStart);
      const Bytes data(begin, begin + e.compressedSize);
      MethodSetup setup;
      // What really follows the entry, as far as a refill could reach.
      setup.trailing.assign(begin + e.compressedSize,
                            begin + std::min<size_t>(zip.size() - e.dataStart, e.compressedSize + 4096));
      const MethodRun run = Inflate(data, setup);
      EXPECT_EQ(run.result, kExtractOk);
      EXPECT_EQ(run.output.size(), e.uncompressedSize);
      EXPECT_EQ(run.crc, e.crc);
      ++decoded;
    }
  }
  EXPECT_GT(decoded, 1000u);  // the collection holds about a thousand deflated entries
}

// --- Streams written by hand ------------------------------------------------------------------

// An LZ77 program: literals and matches. The reference expansion reads bytes before the start
// as zero, as the fresh window does.
struct Token {
  int literal = -1;
  unsigned length = 0, distance = 0;
};

Bytes ReferenceExpand(const std::vector<Token>& tokens, Bytes out = {}) {
  for (const Token& t : tokens) {
    if (t.literal >= 0) {
      out.push_back(static_cast<uint8_t>(t.literal));
      continue;
    }
    for (unsigned n = 0; n < t.length; ++n) out.push_back(out.size() >= t.distance ? out[out.size() - t.distance] : 0);
  }
  return out;
}

void WriteTokens(DeflateWriter& w, const std::vector<Token>& tokens) {
  for (const Token& t : tokens) {
    if (t.literal >= 0) {
      w.Literal(static_cast<unsigned>(t.literal));
    } else {
      w.Match(t.length, t.distance);
    }
  }
}

Token Lit(int c) { return Token{c, 0, 0}; }
Token Copy(unsigned length, unsigned distance) { return Token{-1, length, distance}; }

// A dynamic header whose codes have the fixed codes' shape: all 288 literal/length and all 32
// distance codes declared and usable.
DynamicHeader FullDynamicHeader() {
  DynamicHeader h;
  for (unsigned s = 0; s < 288; ++s) h.literalLengths.push_back(s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
  h.distanceLengths.assign(32, 5);
  return h;
}

// A small complete dynamic code: literals 'a'..'h', end of block, lengths 3..6 (symbols
// 257..260) and distances 1..4.
DynamicHeader SmallDynamicHeader() {
  DynamicHeader h;
  h.literalLengths.assign(261, 0);
  h.literalLengths['a'] = 2;                                      // 4/16 of the code space
  for (unsigned c = 'b'; c <= 'h'; ++c) h.literalLengths[c] = 4;  // 7/16
  h.literalLengths[256] = 4;                                      // 1/16
  for (unsigned s = 257; s <= 260; ++s) h.literalLengths[s] = 4;  // 4/16
  h.distanceLengths = {2, 2, 2, 2};
  return h;
}

// Code-length symbols for n zero lengths.
void SendZeros(DynamicHeader& h, unsigned n) {
  while (n >= 11) {
    const unsigned r = std::min(n, 138u);
    h.lengthSymbols.push_back({18, r - 11});
    n -= r;
  }
  if (n >= 3) {
    h.lengthSymbols.push_back({17, n - 3});
    n = 0;
  }
  while (n-- > 0) h.lengthSymbols.push_back({0, 0});
}

TEST(InflateEdgeCases, EmptyFinalStoredBlockGivesAnEmptyFile) {
  DeflateWriter w;
  w.StoredBlock(true, {});
  const MethodRun run = Inflate(w.Finish());
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_TRUE(run.output.empty());
  EXPECT_EQ(run.crc, 0u);
}

TEST(InflateEdgeCases, StoredBlocksOfOneWindowAndOfTheMaximumLengthCopyExactly) {
  for (size_t size : {32768u, 32767u, 32769u, 65535u}) {
    const Bytes data = RandomData(size, static_cast<uint32_t>(size));
    DeflateWriter w;
    w.StoredBlock(true, data);
    SCOPED_TRACE(size);
    ExpectRoundTrip(data, w.Finish());
  }
}

TEST(InflateEdgeCases, Length258AtDistance1RepeatsThePreviousByte) {
  DeflateWriter w;
  w.FixedBlock(true);
  w.Literal('x');
  w.Match(258, 1);
  w.EndOfBlock();
  ExpectRoundTrip(Bytes(259, 'x'), w.Finish());
}

TEST(InflateEdgeCases, DistanceBeforeTheFirstByteReadsTheZeroFilledWindow) {
  const std::vector<Token> tokens = {Lit('a'), Lit('b'), Copy(10, 5), Copy(3, 32768), Lit('c')};
  DeflateWriter w;
  w.FixedBlock(true);
  WriteTokens(w, tokens);
  w.EndOfBlock();
  ExpectRoundTrip(ReferenceExpand(tokens), w.Finish());
}

// Every match length, and the first and last distance of every distance symbol, in a fixed and a
// dynamic block: a wrong base or extra-bit count of any length or distance symbol shows.
TEST(InflateEdgeCases, EveryLengthAndTheEdgesOfEveryDistanceSymbolCopyTheRightBytes) {
  std::vector<Token> tokens;
  for (int c = 0; c < 256; ++c) tokens.push_back(Lit(c * 7 % 256));
  for (unsigned length = 3; length <= 258; ++length) tokens.push_back(Copy(length, 1 + length % 250));
  for (unsigned first = 1; first <= 32768;) {
    // Symbols 0..3 take no extra bits; from 5 on, two symbols per extra-bit count.
    const unsigned extra = first <= 4 ? 0 : 30 - static_cast<unsigned>(__builtin_clz(first - 1));
    const unsigned last = first + (1u << extra) - 1;
    tokens.push_back(Copy(3 + first % 256, first));
    if (last != first) tokens.push_back(Copy(4, last));
    first = last + 1;
  }
  for (const bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed" : "dynamic");
    DeflateWriter w;
    if (fixed) {
      w.FixedBlock(true);
    } else {
      w.DynamicBlock(true, FullDynamicHeader());
    }
    WriteTokens(w, tokens);
    w.EndOfBlock();
    ExpectRoundTrip(ReferenceExpand(tokens), w.Finish());
  }
}

// Matches of every length class at distances from 1 to 32768, placed all over the circular
// window so that sources lie behind, ahead of (wrapped) and on the write position, and copies
// cross the window's end in two or three chunks. Blocks alternate between fixed, dynamic and
// stored, non-final blocks ending mid-byte.
TEST(InflateEdgeCases, RandomMatchesAcrossTheWindowWrapCopyLikeTheReferenceModel) {
  std::mt19937 rng(32768);
  DeflateWriter w;
  Bytes expected;
  const unsigned distances[] = {1, 2, 3, 4, 7, 100, 258, 1000, 32000, 32767, 32768};
  for (int block = 0; expected.size() < 300000; ++block) {
    if (block % 5 == 4) {
      const Bytes raw = RandomData(rng() % 40000, rng());
      w.StoredBlock(false, raw);
      expected.insert(expected.end(), raw.begin(), raw.end());
      continue;
    }
    std::vector<Token> tokens;
    for (int n = 0; n < 300; ++n) {
      if (rng() % 3 == 0) {
        tokens.push_back(Lit(static_cast<int>(rng() % 256)));
      } else {
        const unsigned distance = rng() % 2 ? distances[rng() % 11] : 1 + rng() % 32768;
        tokens.push_back(Copy(rng() % 4 ? 3 + rng() % 256 : 258, distance));
      }
    }
    if (block % 2 == 0) {
      w.FixedBlock(false);
    } else {
      w.DynamicBlock(false, FullDynamicHeader());
    }
    WriteTokens(w, tokens);
    w.EndOfBlock();
    expected = ReferenceExpand(tokens, expected);
  }
  w.FixedBlock(true);
  w.EndOfBlock();
  ExpectRoundTrip(expected, w.Finish());
}

TEST(InflateEdgeCases, MatchStartingNearTheWindowEndIsCopiedInThreeChunks) {
  // A stored block leaves the write position 18 bytes before the window's end; a match from
  // 32760 back (10 bytes ahead, wrapped) then crosses the end of the source range, the window's
  // end, and continues from the start.
  const Bytes raw = RandomData(32750, 7);
  const std::vector<Token> tokens = {Copy(258, 32760), Copy(258, 3), Copy(258, 32768)};
  DeflateWriter w;
  w.StoredBlock(false, raw);
  w.FixedBlock(true);
  WriteTokens(w, tokens);
  w.EndOfBlock();
  ExpectRoundTrip(ReferenceExpand(tokens, raw), w.Finish());
}

TEST(InflateEdgeCases, SingleOneBitDistanceCodeDecodesAndItsSparePatternIsDamage) {
  DynamicHeader h = SmallDynamicHeader();
  h.distanceLengths = {0, 0, 0, 1};  // only distance 4, code "0"
  const std::vector<Token> tokens = {Lit('a'), Lit('b'), Lit('c'), Lit('d'), Copy(5, 4)};
  DeflateWriter good;
  good.DynamicBlock(true, h);
  WriteTokens(good, tokens);
  good.EndOfBlock();
  ExpectRoundTrip(ReferenceExpand(tokens), good.Finish());

  DeflateWriter spare;
  spare.DynamicBlock(true, h);
  spare.Literal('a');
  spare.LengthSymbol(257, 0);
  spare.Bits(1, 1);  // the unused 1-bit pattern
  spare.EndOfBlock();
  EXPECT_EQ(Inflate(spare.Finish()).result, kExtractBadData);
}

TEST(InflateEdgeCases, FirstRepeatOfThePreviousLengthRepeatsZero) {
  DynamicHeader h = SmallDynamicHeader();
  // Symbols 0..5 unused: sent as "repeat previous" (none yet: 0) three times, then 17 for three.
  h.lengthSymbols = {{16, 0}, {17, 0}};  // before any length: 16 repeats 0
  for (unsigned s = 6; s < h.literalLengths.size(); ++s) h.lengthSymbols.push_back({h.literalLengths[s], 0});
  for (uint8_t len : h.distanceLengths) h.lengthSymbols.push_back({len, 0});
  const std::vector<Token> tokens = {Lit('h'), Lit('a'), Copy(6, 2)};
  DeflateWriter w;
  w.DynamicBlock(true, h);
  WriteTokens(w, tokens);
  w.EndOfBlock();
  ExpectRoundTrip(ReferenceExpand(tokens), w.Finish());
}

TEST(InflateEdgeCases, RepeatMayRunFromTheLiteralIntoTheDistanceLengths) {
  // Literal 255 has length 2 and one repeat of it covers end of block (256) and the four
  // distance lengths: the lengths must still split at HLIT = 257.
  DynamicHeader h;
  h.literalLengths.assign(257, 0);
  h.literalLengths['a'] = 2;
  for (unsigned c = 'b'; c <= 'e'; ++c) h.literalLengths[c] = 4;
  h.literalLengths[255] = 2;
  h.literalLengths[256] = 2;
  h.distanceLengths = {2, 2, 2, 2};
  SendZeros(h, 'a');
  h.lengthSymbols.push_back({2, 0});
  for (unsigned c = 'b'; c <= 'e'; ++c) h.lengthSymbols.push_back({4, 0});
  SendZeros(h, 255 - 'f');
  h.lengthSymbols.push_back({2, 0});   // 255
  h.lengthSymbols.push_back({16, 2});  // five more: 256 and distances 0..3
  DeflateWriter w;
  w.DynamicBlock(true, h);
  w.Literal('a');
  w.Literal(255);
  w.Literal('e');
  w.EndOfBlock();
  ExpectRoundTrip(Bytes{'a', 255, 'e'}, w.Finish());
}

TEST(InflateEdgeCases, DecodingStopsAfterTheFinalBlockAndLeavesTheRestUnread) {
  const Bytes data = TextData(5000, 9);
  for (int level : {0, 1, 9}) {
    ZlibSettings s{"x"};
    s.level = level;
    const Bytes stream = ZlibDeflate(data, s);
    MethodSetup setup;
    setup.trailing = Bytes(300, 0xEE);  // a data descriptor or the next header would follow
    const MethodRun run = Inflate(stream, setup);
    SCOPED_TRACE(level);
    EXPECT_EQ(run.result, kExtractOk);
    EXPECT_TRUE(run.output == data);
    // Whole bytes still in the bit buffer were fetched but not consumed: the stream ends where
    // the fetched bytes minus those end.
    const int32_t fetched = run.bytesRead - (g_extract.inputLast + 1 - g_extract.inputPos);
    EXPECT_EQ(fetched - static_cast<int32_t>(run.bitCount / 8), static_cast<int32_t>(stream.size()));
  }
}

TEST(InflateEdgeCases, StoredBlockAfterACompressedBlockStartsAtTheNextByteWithBufferedBytesFirst) {
  // The fixed block's end-of-block lookahead leaves whole bytes in the bit buffer; the stored
  // block must take its LEN and data from them before reading on.
  const Bytes stored = TextData(1000, 3);
  DeflateWriter w;
  w.FixedBlock(false);
  w.Literal('q');
  w.EndOfBlock();
  w.StoredBlock(false, stored);
  w.DynamicBlock(false, SmallDynamicHeader());
  w.Literal('b');
  w.EndOfBlock();
  w.StoredBlock(true, {'z'});
  Bytes expected = {'q'};
  expected.insert(expected.end(), stored.begin(), stored.end());
  expected.push_back('b');
  expected.push_back('z');
  ExpectRoundTrip(expected, w.Finish());
}

// --- Damaged streams --------------------------------------------------------------------------

struct DamageCase {
  const char* name;
  std::function<void(DeflateWriter&)> write;
  int expected;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

DynamicHeader WithRepeatPastTheEnd(unsigned symbol, unsigned extra) {
  DynamicHeader h;
  h.literalLengths.assign(257, 0);
  h.distanceLengths.assign(1, 0);                             // 258 lengths declared
  h.lengthSymbols = {{18, 127}, {18, 108}, {symbol, extra}};  // 138 + 119 = 257 zeros, then the repeat
  return h;
}

std::vector<DamageCase> DamageCases() {
  return {
      {"BlockType3", [](DeflateWriter& w) { w.BlockType(true, 3); }, kExtractBadData},
      {"BlockType3AfterAGoodBlock",
       [](DeflateWriter& w) {
         w.StoredBlock(false, {1, 2, 3});
         w.BlockType(true, 3);
       },
       kExtractBadData},
      {"StoredLenNotComplementOfNlen",
       [](DeflateWriter& w) {
         w.StoredBlockRaw(true, 5, 0xFFFA ^ 0x0100, {1, 2, 3, 4, 5});
       },
       kExtractBadData},
      {"CodeLengthCodeOverSubscribed",
       [](DeflateWriter& w) {
         DynamicHeader h = SmallDynamicHeader();
         h.codeLengthLengths.assign(19, 2);
         w.DynamicBlock(true, h);
       },
       kExtractBadData},
      {"CodeLengthCodeIncomplete",
       [](DeflateWriter& w) {
         DynamicHeader h = SmallDynamicHeader();
         h.codeLengthLengths[18] = 0;  // one 5-bit code missing
         w.DynamicBlock(true, h);
       },
       kExtractBadData},
      {"CodeLengthCodeEmpty",
       [](DeflateWriter& w) {
         DynamicHeader h = SmallDynamicHeader();
         h.codeLengthLengths.assign(19, 0);
         h.codeLengthCount = 4;
         w.DynamicBlock(true, h);
       },
       kExtractBadData},
      {"CodeLengthSpareOfSingleOneBitCode",
       [](DeflateWriter& w) {
         DynamicHeader h = SmallDynamicHeader();
         h.codeLengthLengths.assign(19, 0);
         h.codeLengthLengths[0] = 1;
         h.lengthSymbols = {{0, 0}};
         w.DynamicBlock(true, h);
         w.Bits(1, 1);  // the spare pattern
       },
       kExtractBadData},
      {"LiteralCodeOverSubscribed",
       [](DeflateWriter& w) {
         DynamicHeader h = SmallDynamicHeader();
         h.literalLengths['z'] = 3;
         w.DynamicBlock(true, h);
       },
       kExtractBadData},
      {"LiteralCodeIncomplete",
       [](DeflateWriter& w) {
         DynamicHeader h = SmallDynamicHeader();
         h.literalLengths['h'] = 0;
         w.DynamicBlock(true, h);
       },
       kExtractBadData},
      {"LiteralCodeEmpty",
       [](DeflateWriter& w) {
         DynamicHeader h = SmallDynamicHeader();
         h.literalLengths.assign(257, 0);
         w.DynamicBlock(true, h);
       },
       kExtractBadData},
      {"DistanceCodeOverSubscribed",
       [](DeflateWriter& w) {
         DynamicHeader h = SmallDynamicHeader();
         h.distanceLengths = {1, 1, 1};
         w.DynamicBlock(true, h);
         w.EndOfBlock();
       },
       kExtractBadData},
      {"Repeat16PastTheDeclaredLengths", [](DeflateWriter& w) { w.DynamicBlock(true, WithRepeatPastTheEnd(16, 0)); },
       kExtractCrcError},
      {"Repeat17PastTheDeclaredLengths", [](DeflateWriter& w) { w.DynamicBlock(true, WithRepeatPastTheEnd(17, 0)); },
       kExtractCrcError},
      {"Repeat18PastTheDeclaredLengths", [](DeflateWriter& w) { w.DynamicBlock(true, WithRepeatPastTheEnd(18, 0)); },
       kExtractBadData},
      {"LengthSymbol286InFixedBlock",
       [](DeflateWriter& w) {
         w.FixedBlock(true);
         w.Literal('a');
         w.LengthSymbol(286, 0);
         w.DistanceSymbol(0, 0);
       },
       kExtractBadData},
      {"LengthSymbol287InFixedBlock",
       [](DeflateWriter& w) {
         w.FixedBlock(true);
         w.LengthSymbol(287, 0);
       },
       kExtractBadData},
      {"DistanceSymbol30InFixedBlock",
       [](DeflateWriter& w) {
         w.FixedBlock(true);
         w.Literal('a');
         w.LengthSymbol(257, 0);
         w.DistanceSymbol(30, 0);
       },
       kExtractBadData},
      {"DistanceSymbol31InFixedBlock",
       [](DeflateWriter& w) {
         w.FixedBlock(true);
         w.Literal('a');
         w.LengthSymbol(257, 0);
         w.DistanceSymbol(31, 0);
       },
       kExtractBadData},
      {"LengthSymbol286InDynamicBlockDeclaring288",
       [](DeflateWriter& w) {
         w.DynamicBlock(true, FullDynamicHeader());
         w.Literal('a');
         w.LengthSymbol(286, 0);
         w.DistanceSymbol(0, 0);
       },
       kExtractBadData},
      {"LengthSymbol287InDynamicBlockDeclaring288",
       [](DeflateWriter& w) {
         w.DynamicBlock(true, FullDynamicHeader());
         w.LengthSymbol(287, 0);
       },
       kExtractBadData},
      {"DistanceSymbol30InDynamicBlockDeclaring32",
       [](DeflateWriter& w) {
         w.DynamicBlock(true, FullDynamicHeader());
         w.Literal('a');
         w.LengthSymbol(258, 0);
         w.DistanceSymbol(30, 0);
       },
       kExtractBadData},
      {"DistanceSymbol31InDynamicBlockDeclaring32",
       [](DeflateWriter& w) {
         w.DynamicBlock(true, FullDynamicHeader());
         w.Literal('a');
         w.LengthSymbol(258, 0);
         w.DistanceSymbol(31, 0);
       },
       kExtractBadData},
      {"LengthSymbolWithAnEmptyDistanceCode",
       [](DeflateWriter& w) {
         DynamicHeader h = SmallDynamicHeader();
         h.distanceLengths = {0};
         w.DynamicBlock(true, h);
         w.Literal('a');
         w.LengthSymbol(257, 0);
         w.Bits(0, 16);
       },
       kExtractBadData},
  };
}

class InflateDamagedStream : public ::testing::TestWithParam<DamageCase> {};

TEST_P(InflateDamagedStream, IsReportedWithItsResultAndNothingIsWritten) {
  DeflateWriter w;
  GetParam().write(w);
  const Bytes stream = w.Finish();
  const MethodRun run = Inflate(stream);
  EXPECT_EQ(run.result, GetParam().expected);
  EXPECT_TRUE(run.output.empty()) << "bytes were flushed for a damaged stream";
  // Bytes behind the stream, as in an archive, change nothing.
  MethodSetup setup;
  setup.trailing = Bytes(64, 0xFF);
  EXPECT_EQ(Inflate(stream, setup).result, GetParam().expected) << "with bytes following";
}

INSTANTIATE_TEST_SUITE_P(Cases, InflateDamagedStream, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// A table that cannot be allocated: a fixed block reports a read error, as it always has (the
// table builder's "no memory" and the read error once shared a number), a dynamic block reports
// damaged data. The builder's result is converted on purpose; this keeps the two apart.
TEST(InflateTables, OutOfMemoryIsAReadErrorInAFixedBlockAndDamageInADynamicOne) {
  struct Case {
    const char* name;
    bool fixed;
    ExtractResult expected;
  };
  for (const Case& c : {Case{"fixed", true, kExtractReadError}, Case{"dynamic", false, kExtractBadData}}) {
    SCOPED_TRACE(c.name);
    DeflateWriter w;
    if (c.fixed) {
      w.FixedBlock(true);
    } else {
      w.DynamicBlock(true, SmallDynamicHeader());
    }
    w.Literal('a');
    w.EndOfBlock();
    const Bytes stream = w.Finish();
    ForgetFixedTables();  // the fixed tables are kept for the run: build them in this one
    SetDecodeTableAllocator([](size_t, size_t) -> void* { return nullptr; });
    const MethodRun run = Inflate(stream);
    SetDecodeTableAllocator(nullptr);
    ForgetFixedTables();
    EXPECT_EQ(run.result, c.expected);
    EXPECT_TRUE(run.output.empty());
  }
}

TEST(InflateDistanceCode, EmptyCodeIsAcceptedWhileNoMatchNeedsIt) {
  DynamicHeader h = SmallDynamicHeader();
  h.distanceLengths = {0};
  DeflateWriter w;
  w.DynamicBlock(true, h);
  w.Literal('a');
  w.Literal('g');
  w.EndOfBlock();
  ExpectRoundTrip(Bytes{'a', 'g'}, w.Finish());
}

TEST(InflateDistanceCode, IncompleteCodeIsAccepted) {
  DynamicHeader h = SmallDynamicHeader();
  h.distanceLengths = {2, 2, 2};
  const std::vector<Token> tokens = {Lit('a'), Lit('b'), Lit('c'), Copy(4, 3)};
  DeflateWriter w;
  w.DynamicBlock(true, h);
  WriteTokens(w, tokens);
  w.EndOfBlock();
  ExpectRoundTrip(ReferenceExpand(tokens), w.Finish());
}

// --- End of input, write failure, abort -------------------------------------------------------

TEST(InflateInput, TruncatedStoredBlockIsReportedAsExhaustedInput) {
  DeflateWriter w;
  w.StoredBlockRaw(true, 100, static_cast<uint16_t>(~100), Bytes(50, 'a'));
  const MethodRun run = Inflate(w.Finish());
  EXPECT_EQ(run.result, kExtractReadError);
  EXPECT_TRUE(run.inputExhausted);
  EXPECT_TRUE(run.output.empty());
}

TEST(InflateInput, TruncatedStoredBlockAtItsLastByteIsReportedAsExhaustedInput) {
  DeflateWriter w;
  w.StoredBlockRaw(true, 51, static_cast<uint16_t>(~51), Bytes(50, 'a'));
  EXPECT_EQ(Inflate(w.Finish()).result, kExtractReadError);
}

TEST(InflateInput, TruncatedCompressedBlockIsReportedAsExhaustedInput) {
  // A fixed block whose bits are all ones decodes literal 255 again and again, even from the
  // filler the end-of-data rule serves (the stale all-ones buffer): the decoder must stop at the
  // next symbol because the input ran out, not run on.
  Bytes stream(4096, 0xFF);
  stream[0] = 0xFB;  // final, fixed, then ones
  const MethodRun run = Inflate(stream);
  EXPECT_EQ(run.result, kExtractReadError);
  EXPECT_TRUE(run.inputExhausted);
}

TEST(InflateInput, TruncationAnywhereNeverCrashesNorReportsSuccessWithOtherBytes) {
  const Bytes data = MixedData(40000, 5);
  for (int level : {1, 6}) {
    ZlibSettings s{"x"};
    s.level = level;
    const Bytes stream = ZlibDeflate(data, s);
    for (size_t cut = 0; cut + 1 < stream.size(); cut += 1 + cut / 8) {
      const MethodRun run = Inflate(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
      SCOPED_TRACE(cut);
      // Filler bytes may look like anything, so the damage may be noticed as such (4, or 1 for
      // a bad repeat) before the exhausted input (3) is; a result of 0 would need the filler to
      // end the final block, and then the CRC check of the entry catches it.
      EXPECT_TRUE(run.result == kExtractReadError || run.result == kExtractBadData || run.result == kExtractCrcError ||
                  (run.result == kExtractOk && run.output.size() <= data.size()))
          << run.result;
    }
  }
}

TEST(InflateOutput, WriteFailureIsReportedWhetherTheWindowFillsOrOnlyTheLastFlushFails) {
  struct Case {
    const char* name;
    Bytes data;
    int level;
  };
  const Case cases[] = {
      {"small, compressed", TextData(100, 1), 6},     // only the final flush
      {"small, stored", TextData(100, 1), 0},         // only the final flush
      {"large, compressed", TextData(100000, 2), 6},  // a full window inside a compressed block
      {"large, stored", RandomData(100000, 3), 0},    // a full window inside a stored block
      {"empty", {}, 6},                               // a flush of 0 bytes writes nothing: fine
  };
  for (const Case& c : cases) {
    ZlibSettings s{"x"};
    s.level = c.level;
    MethodSetup setup;
    setup.failWrites = true;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Inflate(ZlibDeflate(c.data, s), setup).result, c.data.empty() ? kExtractOk : kExtractWriteError);
  }
}

// Escape held down: the progress report after a refill sees it and the decoder stops before its
// next symbol or stored byte.
TEST(InflateAbort, EscapeHeldDownStopsStoredAndCompressedBlocks) {
  const Bytes text = TextData(1 << 20, 8);
  const Bytes random = RandomData(200000, 9);
  struct Case {
    const char* name;
    const Bytes* data;
    int level;
    int strategy;
  };
  const Case cases[] = {
      {"stored", &random, 0, Z_DEFAULT_STRATEGY},
      {"fixed", &text, 6, Z_FIXED},
      {"dynamic", &text, 6, Z_DEFAULT_STRATEGY},
  };
  for (const Case& c : cases) {
    ZlibSettings s{"x"};
    s.level = c.level;
    s.strategy = c.strategy;
    const Bytes stream = ZlibDeflate(*c.data, s);
    ASSERT_GT(stream.size(), 8192u);
    SCOPED_TRACE(c.name);
    for (bool held : {true, false}) {
      os::host::SetKeyDownHandler([held](int key) { return held && key == 27; });
      const MethodRun run = RunMethod(
          [] {
            g_extract.notifyCommand = 27;
            return ExpandDeflated();
          },
          stream);
      os::host::SetKeyDownHandler(nullptr);
      if (held) {
        EXPECT_EQ(run.result, kExtractAborted);
        // The second refill (4 KiB in) sees the key; stopping there leaves the window unflushed.
        EXPECT_TRUE(run.output.empty()) << run.output.size() << " bytes written before stopping";
      } else {
        EXPECT_EQ(run.result, kExtractOk);
        EXPECT_TRUE(run.output == *c.data);
      }
    }
  }
}

}  // namespace
}  // namespace morvik
