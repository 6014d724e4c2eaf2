// Where an installer's archive ends: at the end of the file, or in a signed installer where its
// certificate table begins, so that nothing added inside or behind the signature is ever read
// as the archive.
#include "driver/payload_bounds.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/signed_image.h"

namespace morvik {
namespace {

using testing::Bytes;

constexpr uint64_t kStart = 0x1000;  // where the archive starts in these files
constexpr uint64_t kLength = 0x9000;

Bytes Headers(bool pe32Plus = false) {
  Bytes image(kPeHeadLength, 0);
  testing::WritePeHeaders(&image, pe32Plus);
  return image;
}

Bytes WithTable(uint32_t offset, uint32_t size, bool pe32Plus = false) {
  Bytes image = Headers(pe32Plus);
  testing::SetSecurityDirectory(&image, offset, size);
  return image;
}

uint64_t End(const Bytes& head, uint64_t start = kStart, uint64_t length = kLength) {
  return PayloadEnd(head.data(), head.size(), start, length);
}

TEST(PayloadEndTest, EachLayoutOfTheCertificateTable) {
  struct Case {
    std::string name;
    Bytes head;
    uint64_t end;
  } cases[] = {
      {"not a PE image", Bytes(kPeHeadLength, 'x'), kLength},
      {"unsigned PE32", Headers(), kLength},
      {"table after the archive", WithTable(0x8000, 0x1000), 0x8000},
      {"table after the archive, PE32+", WithTable(0x8000, 0x1000, true), 0x8000},
      {"table with bytes behind it", WithTable(0x7000, 0x800), 0x7000},
      {"table right at the archive's start", WithTable(kStart, 0x100), kStart},
      {"table in front of the archive (stub signed before packing)", WithTable(0x800, 0x400), kLength},
      {"table starting one byte before the archive", WithTable(kStart - 1, 0x400), kLength},
      {"table beyond the end of the file", WithTable(kLength + 8, 0x400), kLength},
      {"table starting at the very end", WithTable(kLength, 0x400), kLength},
      {"offset without a size", WithTable(0x8000, 0), kLength},
  };
  for (const Case& c : cases) EXPECT_EQ(End(c.head), c.end) << c.name;
}

TEST(PayloadEndTest, MalformedHeadersCountAsUnsigned) {
  Bytes fewDirectories = WithTable(0x8000, 0x100);
  fewDirectories[testing::kTestPeOffset + 24 + 92] = 4;  // NumberOfRvaAndSizes: no fifth directory
  EXPECT_EQ(End(fewDirectories), kLength);

  Bytes shortOptionalHeader = WithTable(0x8000, 0x100);
  shortOptionalHeader[testing::kTestPeOffset + 20] = 0x60;  // ends before the directories
  shortOptionalHeader[testing::kTestPeOffset + 21] = 0;
  EXPECT_EQ(End(shortOptionalHeader), kLength);

  Bytes badMagic = WithTable(0x8000, 0x100);
  badMagic[testing::kTestPeOffset + 24] = 0x07;
  EXPECT_EQ(End(badMagic), kLength);

  Bytes noPeSignature = WithTable(0x8000, 0x100);
  noPeSignature[testing::kTestPeOffset + 1] = 'X';
  EXPECT_EQ(End(noPeSignature), kLength);

  // Headers that lie beyond what was read, or a PE offset that points far away.
  const Bytes signedImage = WithTable(0x8000, 0x100);
  EXPECT_EQ(PayloadEnd(signedImage.data(), 0x100, kStart, kLength), kLength);
  EXPECT_EQ(PayloadEnd(signedImage.data(), 2, kStart, kLength), kLength);
  Bytes farPe = signedImage;
  farPe[0x3C] = 0xF0;
  farPe[0x3F] = 0xFF;
  EXPECT_EQ(End(farPe), kLength);
  EXPECT_EQ(End(signedImage), 0x8000u) << "the same headers, read whole, do bound the archive";
}

// The one reading of the headers that the stub and the packer share: where each header lies, and
// which step fails on bytes that are no PE image (the packer names that step to its user).
TEST(FindPeHeadersTest, PlacesEachHeaderOrNamesTheMissingOne) {
  constexpr size_t kOptional = testing::kTestPeOffset + 24;
  Bytes unknownMagic = Headers();
  unknownMagic[kOptional] = 0x07;
  Bytes farPe = Headers();
  farPe[0x3C] = 0xF0;  // an offset near 4 GiB, which wraps an addition on a 32-bit system
  farPe[0x3F] = 0xFF;
  Bytes noSignature = Headers();
  noSignature[testing::kTestPeOffset + 2] = 'E';
  Bytes noMz = Headers();
  noMz[1] = 'X';
  struct Case {
    const char* name;
    Bytes head;
    size_t length;  // of the head passed; the rest counts as not read
    PeHeadersResult result;
    uint16_t magic;
    size_t directories;
  } cases[] = {
      {"PE32", Headers(), kPeHeadLength, kPeHeadersFound, kMagicPe32, kOptional + 96},
      {"PE32+", Headers(true), kPeHeadLength, kPeHeadersFound, kMagicPe32Plus, kOptional + 112},
      {"unknown optional header", unknownMagic, kPeHeadLength, kPeHeadersFound, 0x107, 0},
      {"magic not read", Headers(), kOptional + 1, kPeHeadersFound, 0, 0},
      {"file header not read whole", Headers(), kOptional - 1, kPeNoPeSignature, 0, 0},
      {"PE offset far away", farPe, kPeHeadLength, kPeNoPeSignature, 0, 0},
      {"no PE signature", noSignature, kPeHeadLength, kPeNoPeSignature, 0, 0},
      {"no MZ", noMz, kPeHeadLength, kPeNoMsDosHeader, 0, 0},
      {"shorter than an MS-DOS header", Headers(), 0x3F, kPeNoMsDosHeader, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeHeaders h;
    ASSERT_EQ(FindPeHeaders(c.head.data(), c.length, &h), c.result);
    if (c.result != kPeHeadersFound) continue;
    EXPECT_EQ(h.fileHeader, testing::kTestPeOffset + 4);
    EXPECT_EQ(h.optionalHeader, kOptional);
    EXPECT_EQ(h.optionalLength, c.magic == kMagicPe32Plus ? 0xF0 : 0xE0);
    EXPECT_EQ(h.magic, c.magic);
    EXPECT_EQ(h.dataDirectories, c.directories);
  }
}

}  // namespace
}  // namespace morvik
