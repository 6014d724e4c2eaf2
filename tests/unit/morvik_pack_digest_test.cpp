// What morvik-pack computes so that an installer can be checked and rebuilt bit for bit: the
// SHA-256 it reports, the PE checksum it writes, SOURCE_DATE_EPOCH and the archive times it
// governs. (The end-to-end check with a real stub and independent tools is tests/pe's
// packed_installer_test.py.)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "pack_error.h"
#include "pe_image.h"
#include "sha256.h"
#include "source_date.h"
#include "tests/support/pack_test_files.h"
#include "zip_folder_writer.h"

namespace morvik::pack {
namespace {

using testing::Bytes;

std::string Sha256Hex(const std::string& text, size_t piece) {
  Sha256 sha;
  for (size_t at = 0; at < text.size(); at += piece) sha.Add(text.data() + at, std::min(piece, text.size() - at));
  return sha.FinishHex();
}

TEST(PackDigest, Sha256MatchesTheStandardsVectorsWhateverThePieces) {
  const std::string million(1000000, 'a');
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits behind the padding, a second block is needed.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1, 3, 63, 64, 65, 1000000}) {
      EXPECT_EQ(Sha256Hex(c.message, piece), c.digest) << c.message.size() << " bytes in pieces of " << piece;
    }
  }
}

// Word sums with end-around carry, the simplest way, for comparison.
uint32_t ChecksumAtOnce(const Bytes& bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    sum += bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<uint32_t>(bytes.size());
}

TEST(PackDigest, PeChecksumIsTheSameForAnySplitIncludingOddPiecesAndAnOddLength) {
  for (size_t length : {0, 1, 2, 4097, 70000}) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(0xFF - (i * 13) % 7);  // carries often
    for (size_t piece : {1, 3, 4096, 70001}) {
      PeChecksum sum;
      for (size_t at = 0; at < length; at += piece) sum.Add(bytes.data() + at, std::min(piece, length - at));
      EXPECT_EQ(sum.Finish(), ChecksumAtOnce(bytes)) << length << " bytes in pieces of " << piece;
    }
  }
  // All words 0xFFFF: the folded sum stays 0xFFFF, never wraps to 0.
  PeChecksum ones;
  const Bytes allOnes(8, 0xFF);
  ones.Add(allOnes.data(), allOnes.size());
  EXPECT_EQ(ones.Finish(), 0xFFFFu + 8);
}

TEST(PackDigest, PeLayoutIsFoundInAMinimalImageAndNotInOtherBytes) {
  Bytes image(0x400, 0);
  image[0] = 'M';
  image[1] = 'Z';
  WriteLe32(&image[0x3C], 0x80);
  memcpy(&image[0x80], "PE\0\0", 4);
  WriteLe16(&image[0x80 + 6], 1);      // one section
  WriteLe16(&image[0x80 + 20], 0xE0);  // PE32 optional header with 16 directories
  WriteLe16(&image[0x98], 0x10B);
  WriteLe32(&image[0x98 + 92], 16);
  memcpy(&image[0x98 + 0xE0], ".text", 5);
  const std::optional<PeLayout> layout = ReadPeLayout(image);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->timeStampAt, 0x88u);
  EXPECT_EQ(layout->checkSumAt, 0x98u + 64);
  EXPECT_EQ(layout->dataDirectoryCount, 16u);
  ASSERT_EQ(layout->sections.size(), 1u);
  EXPECT_STREQ(layout->sections[0].name, ".text");

  Bytes noPe = testing::MakeFakeStub();  // "MZ" and a pointer, but no "PE\0\0" there
  noPe[testing::kFakeStubPeHeader] = 'X';
  EXPECT_FALSE(ReadPeLayout(noPe));
  Bytes cut(image.begin(), image.begin() + 0x100);  // the section table is missing
  EXPECT_FALSE(ReadPeLayout(cut));
  Bytes farAway = image;
  WriteLe32(&farAway[0x3C], 0xFFFFFFF0);
  EXPECT_FALSE(ReadPeLayout(farAway));
}

TEST(PackDigest, SourceDateEpochIsDigitsOnlyAndFitsThePeTimeStamp) {
  EXPECT_FALSE(ParseSourceDateEpoch(nullptr));
  EXPECT_FALSE(ParseSourceDateEpoch(""));
  EXPECT_EQ(ParseSourceDateEpoch("0"), 0);
  EXPECT_EQ(ParseSourceDateEpoch("1700000000"), 1700000000);
  EXPECT_EQ(ParseSourceDateEpoch("4294967295"), 4294967295);
  for (const char* bad : {"-1", "17e8", " 1700000000", "1700000000 ", "4294967296", "99999999999999999999999"}) {
    try {
      ParseSourceDateEpoch(bad);
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const PackError& e) {
      EXPECT_EQ(e.status(), kExitUsage);
      EXPECT_NE(std::string(e.what()).find("SOURCE_DATE_EPOCH"), std::string::npos);
    }
  }
}

TEST(PackDigest, UniversalDosTimesDoNotDependOnTheTimeZone) {
  const char* saved = getenv("TZ");
  const std::string savedTz = saved ? saved : "";
  uint32_t universal[2], local[2];
  const char* zones[2] = {"UTC0", "JST-9"};  // POSIX zone texts: no time zone database needed
  for (int i = 0; i < 2; ++i) {
    setenv("TZ", zones[i], 1);
    tzset();
    universal[i] = DosDateTimeOf(1700000000, true);
    local[i] = DosDateTimeOf(1700000000);
  }
  if (saved) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // 2023-11-14 22:13:20 UTC.
  const uint32_t expected = ((2023 - 1980) << 25) | (11 << 21) | (14 << 16) | (22 << 11) | (13 << 5) | 10;
  EXPECT_EQ(universal[0], expected);
  EXPECT_EQ(universal[1], expected);
  EXPECT_NE(local[0], local[1]);  // the zone is applied, unless universal times are asked for
}

}  // namespace
}  // namespace morvik::pack
