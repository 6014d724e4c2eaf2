// DecimalText divides 64-bit values in 16-bit pieces (no libgcc helper on i686): a carry lost
// between pieces shows up only in values beyond 16 and 32 bits, so those are the cases.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include "base/text.h"

namespace morvik {
namespace {

TEST(DecimalTextTest, RemaindersCarryAcrossSixteenBitPieces) {
  const int64_t cases[] = {0,
                           7,
                           10,
                           65535,
                           65536,
                           655359,
                           4294967295,
                           4294967296,
                           42949672950,
                           281474976710656,
                           1000000000000000000,
                           INT64_MAX,
                           -1,
                           -65536,
                           -4294967296,
                           INT64_MIN};
  for (int64_t value : cases) {
    char expected[32];
    snprintf(expected, sizeof expected, "%lld", static_cast<long long>(value));
    EXPECT_EQ(DecimalText(value), expected) << expected;
  }
}

TEST(DecimalTextTest, EveryValueAroundPowersOfTwoAndTen) {
  // Neighbours of each power of two and of ten, where a piece boundary or a digit count changes.
  char expected[32];
  for (int bit = 0; bit < 63; ++bit) {
    for (int64_t delta = -2; delta <= 2; ++delta) {
      const int64_t value = (int64_t{1} << bit) + delta;
      snprintf(expected, sizeof expected, "%lld", static_cast<long long>(value));
      ASSERT_EQ(DecimalText(value), expected) << expected;
    }
  }
  for (int64_t power = 1; power <= INT64_MAX / 10; power *= 10) {
    for (int64_t value : {power - 1, power, power + 1}) {
      snprintf(expected, sizeof expected, "%lld", static_cast<long long>(value));
      ASSERT_EQ(DecimalText(value), expected) << expected;
    }
  }
}

}  // namespace
}  // namespace morvik
