// Real archives written by other tools (PKZIP 0.90 and 1.10, hwzip, and others; see the fixtures'
// README): every Shrunk, Reduced and Imploded entry must decode to the CRC its archive records.
// They guard against the decoders and the test encoders sharing one misunderstanding.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decompress/methods.h"
#include "tests/support/legacy_zip.h"
#include "tests/support/method_harness.h"

namespace morvik {
namespace {

using testing::ZipEntryInfo;

const std::string kLegacyDir = std::string(MORVIK_FIXTURES_DIR) + "/legacy/";

std::vector<std::string> LegacyArchives() {
  std::vector<std::string> names;
  if (DIR* d = opendir(kLegacyDir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsLegacyMethod(uint16_t method) { return method >= 1 && method <= 6; }

// Entries written the way PKZIP 1.01/1.02 did by mistake: Imploded with a minimum match length
// taken from the dictionary-size flag instead of the literal-tree flag. The format says the
// literal tree decides, so these decode to other bytes, as in Info-ZIP unzip and 7-Zip.
bool IsEarlyPkzipMinMatchQuirk(const std::string& archive, const ZipEntryInfo& e) {
  return archive == "hw-implode-allflags.zip" && (e.name == "f" || e.name == "g");
}

ExtractResult RunLegacyMethod(uint16_t method) {
  if (method == 1) return ExpandShrunk();
  if (method == 6) return ExpandImploded();
  return ExpandReduced(method);
}

TEST(LegacyFixtures, CorpusIsPresent) {
  const auto archives = LegacyArchives();
  ASSERT_GE(archives.size(), 20u) << "no fixtures in " << kLegacyDir;
}

TEST(LegacyFixtures, EveryLegacyEntryDecodesToItsRecordedCrc) {
  unsigned decoded[7] = {};
  unsigned quirks = 0;
  for (const std::string& archive : LegacyArchives()) {
    const std::vector<uint8_t> bytes = testing::ReadWholeFile(kLegacyDir + archive);
    for (const ZipEntryInfo& e : testing::ListZipEntries(bytes)) {
      if (!IsLegacyMethod(e.method)) continue;
      SCOPED_TRACE(archive + ": " + e.name + " (method " + std::to_string(e.method) + ")");
      ASSERT_LE(e.dataOffset + e.compressedSize, bytes.size());
      const auto dataBegin = bytes.begin() + static_cast<long>(e.dataOffset);
      const std::vector<uint8_t> data(dataBegin, dataBegin + e.compressedSize);
      testing::MethodSetup setup;
      setup.uncompressedSize = static_cast<int32_t>(e.uncompressedSize);
      setup.flags = e.flags;
      setup.trailing.assign(dataBegin + e.compressedSize, bytes.end());  // what follows in the file
      const uint16_t method = e.method;
      const testing::MethodRun run = testing::RunMethod([method] { return RunLegacyMethod(method); }, data, setup);
      if (IsEarlyPkzipMinMatchQuirk(archive, e)) {
        EXPECT_NE(run.crc, e.crc) << "quirk entry now decodes; drop it from the exception list";
        std::printf("%s %s: result %d, %zu bytes (expected %u), CRC %08x (recorded %08x)\n", archive.c_str(),
                    e.name.c_str(), run.result, run.output.size(), e.uncompressedSize, run.crc, e.crc);
        ++quirks;
        continue;
      }
      EXPECT_EQ(run.result, kExtractOk);
      EXPECT_EQ(run.output.size(), e.uncompressedSize);
      EXPECT_EQ(run.crc, e.crc);
      ++decoded[method];
    }
  }
  EXPECT_EQ(quirks, 2u);
  for (int method = 1; method <= 6; ++method) EXPECT_GT(decoded[method], 0u) << "method " << method;
  std::printf("decoded legacy entries by method 1..6: %u %u %u %u %u %u\n", decoded[1], decoded[2], decoded[3],
              decoded[4], decoded[5], decoded[6]);
}

}  // namespace
}  // namespace morvik
