// Real archives written by other tools (PKZIP 0.90 and 1.10, hwzip, and others; see the fixtures'
// README): every Shrunk, Reduced and Imploded entry must decode to the CRC its archive records,
// both through the decoders alone and through the whole engine (morvik-unzip test and extract).
// They guard against the decoders and the test encoders sharing one misunderstanding.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decompress/methods.h"
#include "tests/support/fixture_archives.h"
#include "tests/support/legacy_encoders.h"
#include "tests/support/legacy_zip.h"
#include "tests/support/method_harness.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/zip_layout.h"

namespace morvik {
namespace {

using testing::ScratchFolder;
using testing::ZipEntryInfo;

const std::string kLegacyDir = testing::LegacyFixtureDir();

std::vector<std::string> LegacyArchives() {
  std::vector<std::string> names;
  testing::ListLegacyFixtureArchives(&names);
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
  MORVIK_REQUIRE_FIXTURE_CORPUS();
  const auto archives = LegacyArchives();
  ASSERT_GE(archives.size(), 20u) << "no fixtures in " << kLegacyDir;
}

TEST(LegacyFixtures, EveryLegacyEntryDecodesToItsRecordedCrc) {
  MORVIK_REQUIRE_FIXTURE_CORPUS();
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

// ---- through the whole engine: morvik-unzip test / extract ----

struct ToolRun {
  int status = -1;
  std::vector<std::pair<std::string, std::string>> lines;  // (verdict, name) per entry
  std::string text;
};

ToolRun RunUnzipTool(const std::string& args) {
  ToolRun run;
  // Where the tools are built for another processor, the emulator that runs them comes first.
  const char* emulator = getenv("MORVIK_TOOL_EMULATOR");
  const std::string prefix = emulator && *emulator ? std::string(emulator) + " " : "";
  const std::string command = prefix + MORVIK_BINARY_DIR + "/bin/morvik-unzip " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return run;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    run.text += l;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    const size_t gap = l.find("  ");
    if (gap == std::string::npos) continue;
    const std::string verdict = l.substr(0, gap);
    if (verdict != "OK" && verdict != "done" && verdict != "FAILED") continue;
    run.lines.push_back({verdict, l.substr(l.find_first_not_of(' ', gap))});
  }
  const int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool HasLegacyEntry(const std::vector<ZipEntryInfo>& entries) {
  for (const auto& e : entries) {
    if (IsLegacyMethod(e.method)) return true;
  }
  return false;
}

bool IsDirectoryName(const std::string& name) { return !name.empty() && name.back() == '/'; }

TEST(LegacyFixtures, MorvikUnzipTestsAndExtractsEveryLegacyArchive) {
  MORVIK_REQUIRE_FIXTURE_CORPUS();
  const std::string tool = std::string(MORVIK_BINARY_DIR) + "/bin/morvik-unzip";
  ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool << " is not built";
  unsigned archivesChecked = 0, filesChecked = 0;
  for (const std::string& archive : LegacyArchives()) {
    const std::string path = kLegacyDir + archive;
    const std::vector<ZipEntryInfo> entries = testing::ListZipEntries(testing::ReadWholeFile(path));
    if (!HasLegacyEntry(entries)) continue;
    SCOPED_TRACE(archive);
    ++archivesChecked;
    bool quirky = false;
    for (const auto& e : entries) quirky |= IsEarlyPkzipMinMatchQuirk(archive, e);

    const ToolRun test = RunUnzipTool("test '" + path + "'");
    EXPECT_EQ(test.status, quirky ? 1 : 0) << test.text;
    ASSERT_EQ(test.lines.size(), entries.size()) << test.text;
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(entries[i].name);
      EXPECT_EQ(test.lines[i].first, IsEarlyPkzipMinMatchQuirk(archive, entries[i]) ? "FAILED" : "OK");
    }

    ScratchFolder out;
    ASSERT_FALSE(out.path().empty());
    const ToolRun extract = RunUnzipTool("extract '" + path + "' '" + out.path() + "'");
    EXPECT_EQ(extract.status, quirky ? 1 : 0) << extract.text;
    ASSERT_EQ(extract.lines.size(), entries.size()) << extract.text;
    for (size_t i = 0; i < entries.size(); ++i) {
      const ZipEntryInfo& e = entries[i];
      SCOPED_TRACE(e.name);
      if (IsDirectoryName(e.name)) continue;
      // The name as stored, not as printed: the tool shows bytes that are not UTF-8 as \xNN.
      const std::string file = out.path() + "/" + e.name;
      const std::vector<uint8_t> bytes = testing::ReadWholeFile(file);
      if (IsEarlyPkzipMinMatchQuirk(archive, e)) {
        EXPECT_EQ(extract.lines[i].first, "FAILED");
        EXPECT_NE(access(file.c_str(), F_OK), 0) << "a file that failed its CRC check was left behind";
        continue;
      }
      EXPECT_EQ(extract.lines[i].first, "done");
      EXPECT_EQ(bytes.size(), e.uncompressedSize);
      EXPECT_EQ(static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))), e.crc);
      ++filesChecked;
    }
  }
  EXPECT_GE(archivesChecked, 25u);
  std::printf("morvik-unzip: %u archives with legacy entries, %u files extracted and checked\n", archivesChecked,
              filesChecked);
}

// Local headers that leave the sizes to a data descriptor give these methods no length to decode
// (none of them marks its own end): the central directory's sizes and CRC must stand in, so such
// entries extract instead of being refused. An empty Shrunk entry is an empty file.
TEST(LegacyFixtures, EntriesWithDeferredSizesAndEmptyEntriesExtractThroughTheEngine) {
  const testing::Bytes text = testing::TextSample(70000, 21);
  std::vector<testing::ZipEntryLayout> entries;
  for (bool descriptor : {false, true}) {
    const std::string suffix = descriptor ? "-dd" : "";
    entries.push_back(testing::CompressedEntry("shrunk" + suffix, 1, 0, text, testing::Shrink(text), descriptor));
    entries.push_back(testing::CompressedEntry("empty-shrunk" + suffix, 1, 0, {}, {}, descriptor));
    for (int factor = 1; factor <= 4; ++factor) {
      testing::ReduceOptions o;
      o.factor = factor;
      entries.push_back(testing::CompressedEntry("reduced" + std::to_string(factor) + suffix,
                                                 static_cast<uint16_t>(factor + 1), 0, text, testing::Reduce(text, o),
                                                 descriptor));
    }
    for (uint16_t flags : {0, 2, 4, 6}) {
      testing::ImplodeOptions o;
      o.eightK = flags & 2;
      o.literalTree = flags & 4;
      entries.push_back(testing::CompressedEntry("imploded" + std::to_string(flags) + suffix, 6, flags, text,
                                                 testing::Implode(text, o), descriptor));
    }
  }
  ScratchFolder work;
  ASSERT_FALSE(work.path().empty());
  const std::string archive = work.path() + "/made.zip";
  const std::vector<uint8_t> zip = testing::BuildZip(entries).bytes;
  FILE* f = fopen(archive.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(fwrite(zip.data(), 1, zip.size(), f), zip.size());
  fclose(f);

  const ToolRun test = RunUnzipTool("test '" + archive + "'");
  EXPECT_EQ(test.status, 0) << test.text;
  const ToolRun extract = RunUnzipTool("extract '" + archive + "' '" + work.path() + "/out'");
  EXPECT_EQ(extract.status, 0) << extract.text;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(testing::ReadWholeFile(work.path() + "/out/" + e.name) == e.content);
  }
}

}  // namespace
}  // namespace morvik
