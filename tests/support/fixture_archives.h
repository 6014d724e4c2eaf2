// The real archives made by other tools (the shared legacy collection), and the little-endian
// reads the tests use to pick them apart.
#pragma once

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::testing {

// The collection's folder, with a trailing slash.
std::string LegacyFixtureDir();

// The shared corpus (MORVIK_FIXTURES_DIR, ../shared/fixtures beside the checkout) comes with the
// team's workspace, not with the repository. True when its two folders are there; otherwise
// *missing says what is missing and where.
bool FixtureCorpusPresent(std::string* missing);
// True when the CI variable is set (to anything but "", "0" or "false").
bool RunningUnderCi();

// Its .zip files by name, sorted. False when the folder is not there.
bool ListLegacyFixtureArchives(std::vector<std::string>* names);

// For a test that needs the corpus: without it the test skips with a message, unless CI is set,
// where a missing corpus fails the test.
#define MORVIK_REQUIRE_FIXTURE_CORPUS()                                         \
  do {                                                                          \
    std::string fixtureCorpusMissing_;                                          \
    if (!::morvik::testing::FixtureCorpusPresent(&fixtureCorpusMissing_)) {     \
      if (::morvik::testing::RunningUnderCi()) FAIL() << fixtureCorpusMissing_; \
      GTEST_SKIP() << fixtureCorpusMissing_;                                    \
    }                                                                           \
  } while (0)

inline uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }

}  // namespace morvik::testing
