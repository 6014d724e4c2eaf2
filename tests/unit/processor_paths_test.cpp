// The processor-feature dispatch takes the path the processor offers. The i686 lane runs this
// under emulated processors with and without the wide instructions and says which path each
// must take (MORVIK_EXPECT_CRC32_METHOD, MORVIK_EXPECT_FAST_LOOP): a silent fallback to the
// portable code, or a path the processor lacks, fails here. Without those variables (a native
// run on an unknown processor) only the results are checked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "decompress/inflate_fast.h"
#include "decompress/methods.h"
#include "stream/crc32.h"
#include "tests/support/method_harness.h"
#include "tests/support/sample_data.h"

namespace morvik {
namespace {

std::string Expected(const char* variable) {
  const char* value = getenv(variable);
  return value ? value : "";
}

TEST(ProcessorPaths, Crc32TakesTheMethodTheProcessorOffers) {
  const std::vector<uint8_t> data = testing::RandomBytes(4096, 3);
  const uint32_t crc = ~Crc32Update(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
  const std::string expected = Expected("MORVIK_EXPECT_CRC32_METHOD");
  std::printf("CRC-32 method: %s\n", LastCrc32Method());
  if (expected.empty()) GTEST_SKIP() << "no expected method given for this processor";
  EXPECT_EQ(LastCrc32Method(), expected);
}

TEST(ProcessorPaths, InflateRunsTheFastLoopTheProcessorOffers) {
  const std::vector<uint8_t> original = testing::RandomBytes(20000, 5);
  std::vector<uint8_t> text;
  while (text.size() < 200000) text.insert(text.end(), original.begin(), original.begin() + 1000 + text.size() % 700);
  // A raw Deflate stream, as a ZIP entry holds it.
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> stream(deflateBound(&z, static_cast<uLong>(text.size())));
  z.next_in = text.data();
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);

  const testing::MethodRun run = testing::RunMethod(ExpandDeflated, stream);
  EXPECT_EQ(run.result, kExtractOk);
  EXPECT_TRUE(run.output == text);
  const std::string expected = Expected("MORVIK_EXPECT_FAST_LOOP");
  std::printf("Inflate fast loop: %s\n", LastFastLoop());
  if (expected.empty()) GTEST_SKIP() << "no expected loop given for this processor";
  EXPECT_EQ(LastFastLoop(), expected);
}

}  // namespace
}  // namespace morvik
