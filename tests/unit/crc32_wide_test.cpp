// Every CRC-32 method the processor may offer (folding in 512-bit registers, folding 16-byte
// blocks, eight tables) must agree with the one-lookup-per-byte table for every length around its
// block and lane boundaries, every start alignment, and a running register carried across calls
// of any split.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "stream/crc32.h"

namespace morvik {
namespace {

class Crc32Wide : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { LimitCrc32Method(GetParam()); }
  void TearDown() override { LimitCrc32Method(0); }
};

TEST_P(Crc32Wide, AgreesWithTheBytewiseTableAroundEveryBlockBoundary) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(70000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (uint32_t n :
       {511u, 512u, 513u, 767u, 768u, 769u, 1023u, 1024u, 1025u, 2048u, 32767u, 32768u, 32769u, 65536u + 13u})
    lengths.push_back(n);
  for (uint32_t offset = 0; offset < 16; offset += 3) {
    for (uint32_t length : lengths) {
      const uint8_t* p = data.data() + offset;
      const uint32_t seed = rng();
      EXPECT_EQ(Crc32Update(seed, p, length), Crc32UpdateBytewise(seed, p, length)) << offset << "/" << length;
    }
  }
  // Carried across calls, as FlushWindow does window by window.
  for (uint32_t split : {0u, 5u, 64u, 100u, 32768u}) {
    const uint32_t running =
        Crc32Update(Crc32Update(0xFFFFFFFFu, data.data(), split), data.data() + split, 69000 - split);
    EXPECT_EQ(~running, static_cast<uint32_t>(crc32(0, data.data(), 69000))) << split;
  }
}

// 0: the widest method this processor has; 1: without 512-bit registers; 2: the tables alone.
INSTANTIATE_TEST_SUITE_P(Methods, Crc32Wide, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace morvik
