/*
 * Checks the table-driven CRC-32 updates against a known check value and against zlib's crc32 over
 * pseudo-random bytes from a fixed seed. Both updates take and return the raw register, so ZipCrc
 * supplies the starting value and the final inversion that zlib applies internally.
 */
#include "stream/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace morvik {
namespace {

uint32_t ZipCrc(uint32_t (*update)(uint32_t, const uint8_t*, uint32_t), const uint8_t* p, uint32_t n) {
  return ~update(0xFFFFFFFFu, p, n);
}

TEST(Crc32, KnownCheckValue) {
  const char* digits = "123456789";
  EXPECT_EQ(ZipCrc(Crc32Update, reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u);
  EXPECT_EQ(ZipCrc(Crc32UpdateBytewise, reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u);
  // No bytes leave the register at 0xFFFFFFFF, whose inversion is 0.
  EXPECT_EQ(ZipCrc(Crc32Update, nullptr, 0), 0u);
}

// The sliced loop must agree with the one-lookup-per-byte reference for every length remainder,
// every start alignment and when a running register is carried across calls.
TEST(Crc32, SlicedMatchesBytewiseAndZlibAtEveryAlignmentAndSplit) {
  std::mt19937 rng(7);
  // The furthest read ends at 7 + 4096 = 4103, inside the 4113 bytes.
  std::vector<uint8_t> data(4096 + 17);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (uint32_t offset = 0; offset < 8; ++offset) {
    for (uint32_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 63u, 1000u, 4096u}) {
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = static_cast<uint32_t>(crc32(0, p, length));
      EXPECT_EQ(ZipCrc(Crc32Update, p, length), expected) << offset << "/" << length;
      EXPECT_EQ(ZipCrc(Crc32UpdateBytewise, p, length), expected) << offset << "/" << length;
      for (uint32_t split : {0u, 1u, 3u, length / 2}) {
        // With length 1 and split 3, the unsigned length - split would wrap to a huge count.
        if (split > length) continue;
        const uint32_t running = Crc32Update(Crc32Update(0xFFFFFFFFu, p, split), p + split, length - split);
        EXPECT_EQ(~running, expected) << offset << "/" << length << "/" << split;
      }
    }
  }
}

}  // namespace
}  // namespace morvik
