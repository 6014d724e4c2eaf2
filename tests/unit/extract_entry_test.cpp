// One entry into one file: the local header checks, folders, methods, data descriptors, the
// CRC, time and attributes, the Busy guard, and that a failure never leaves a file behind.
#include "zip/extract_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "os/host/host_hooks.h"
#include "tests/support/host_hooks_fixture.h"
#include "tests/support/sample_data.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"

namespace morvik {
namespace {

using testing::BuildZip;
using testing::BuiltZip;
using testing::Bytes;
using testing::ScratchFolder;
using testing::ZipEntryLayout;

constexpr int16_t kEscape = 27;

class ExtractEntryTest : public testing::HostHooksFixture {
 protected:
  // Writes the archive and extracts entry `index` into `target` (relative to the scratch folder).
  int Extract(const BuiltZip& zip, size_t index, const std::string& target, uint16_t attributes = 0x20,
              const EntryInfo* info = nullptr) {
    testing::WriteBytes(archive(), zip.bytes);
    return ExtractEntry(archive().c_str(), (dir / target).c_str(), attributes,
                        static_cast<int32_t>(zip.localOffsets[index]), nullptr, kEscape, info);
  }
  // The central directory's view of an entry, as the extract-all loop passes it.
  static EntryInfo Central(const ZipEntryLayout& e) {
    EntryInfo info;
    info.hasCentral = true;
    info.compressedSize =
        static_cast<uint32_t>(e.method == 8 ? testing::DeflateRaw(e.content).size() : e.content.size());
    info.uncompressedSize = static_cast<uint32_t>(e.content.size());
    info.crc32 = testing::Crc32Of(e.content);
    return info;
  }
  std::string archive() const { return dir / "archive.zip"; }
  // Everything the extraction created (the archive itself left out).
  std::vector<std::string> Created() const {
    std::vector<std::string> all = testing::ListTree(dir.path());
    all.erase(std::remove(all.begin(), all.end(), std::string("archive.zip")), all.end());
    return all;
  }
  void TearDown() override {
    EXPECT_FALSE(g_extract.busy) << "every exit clears Busy";
    EXPECT_EQ(g_extract.window, nullptr) << "every exit releases the window";
  }
  ScratchFolder dir;
};

ZipEntryLayout Entry(const std::string& name, Bytes content, uint16_t method = 0) {
  ZipEntryLayout e;
  e.name = name;
  e.content = std::move(content);
  e.method = method;
  return e;
}

TEST_F(ExtractEntryTest, StoredAndDeflatedEntriesComeOutWhole) {
  for (uint16_t method : {0, 8}) {
    for (size_t size : {0u, 1u, 2047u, 2048u, 32768u, 32769u, 200000u}) {
      const Bytes content = testing::PatternBytes(size, static_cast<uint32_t>(size));
      const BuiltZip zip = BuildZip({Entry("x", Bytes{1, 2, 3}), Entry("f", content, method)});
      ASSERT_EQ(Extract(zip, 1, "out.bin"), kExtractOk) << "method " << method << " size " << size;
      EXPECT_EQ(testing::ReadBytes(dir / "out.bin"), content) << "method " << method << " size " << size;
    }
  }
}

TEST_F(ExtractEntryTest, MissingFoldersAreCreatedAndTheCurrentDirectoryEndsInTheLastOne) {
  const BuiltZip zip = BuildZip({Entry("f", testing::BytesOf("deep"))});
  ASSERT_EQ(Extract(zip, 0, "a\\b\\c\\file.txt"), kExtractOk);
  EXPECT_EQ(testing::ReadBytes(dir / "a/b/c/file.txt"), testing::BytesOf("deep"));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), dir / "a/b/c");
}

TEST_F(ExtractEntryTest, DirectoryEntriesMakeFoldersOnly) {
  const BuiltZip zip = BuildZip({Entry("d/", Bytes())});
  EXPECT_EQ(Extract(zip, 0, "one\\two\\"), kExtractOk);
  EXPECT_TRUE(testing::FolderExists(dir / "one/two"));
  EXPECT_EQ(Extract(zip, 0, "three\\four", 0x10), kExtractOk) << "the folder attribute alone marks a directory";
  EXPECT_TRUE(testing::FolderExists(dir / "three/four"));
  EXPECT_EQ(Created(), (std::vector<std::string>{"one/", "one/two/", "three/", "three/four/"}));
}

// Folders are made and entered by their whole path where that ends as entering them one at a
// time does; a path it would not (an empty component, which stops the walk) must still come out
// as the walk leaves it: the folders made and the current directory.
TEST_F(ExtractEntryTest, FolderCreationEndsWhereTheStepwiseWalkEnds) {
  struct Case {
    const char* what;
    const char* target;
    std::vector<std::string> before;  // folders there first; "name>target" a link
    std::vector<std::string> created;
    const char* cwd;  // relative to the scratch folder; null: where it was
  };
  const Case cases[] = {
      {"one new folder", "new\\", {}, {"new/"}, "new"},
      {"a folder already there", "have\\", {"have"}, {"have/"}, "have"},
      {"three new levels", "a\\b\\c\\", {}, {"a/", "a/b/", "a/b/c/"}, "a/b/c"},
      {"a new level below existing ones", "a\\b\\c\\", {"a/b"}, {"a/", "a/b/", "a/b/c/"}, "a/b/c"},
      {"a doubled separator stops the walk", "x\\\\y\\", {"x"}, {"x/"}, "x"},
      {"a file in the way", "file\\sub\\", {"file="}, {"file"}, nullptr},
      {"a linked folder is entered",
       "link\\sub\\",
       {"real", "link>real"},
       {"real/", "real/", "real/sub/"},  // the link is listed by where it leads
       "real/sub"},
      {"a step back", "a\\..\\b\\", {"a"}, {"a/", "b/"}, "b"},
  };
  const BuiltZip zip = BuildZip({Entry("d/", Bytes())});
  for (const Case& c : cases) {
    ScratchFolder scratch;
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    testing::WriteBytes(scratch / "archive.zip", zip.bytes);
    for (const std::string& b : c.before) {
      const size_t link = b.find('>');
      if (link != std::string::npos) {
        ASSERT_EQ(symlink((scratch / b.substr(link + 1)).c_str(), (scratch / b.substr(0, link)).c_str()), 0);
      } else if (b.back() == '=') {
        testing::PutFile(scratch / b.substr(0, b.size() - 1), "x");
      } else {
        testing::MakeFolder(scratch / b);
      }
    }
    EXPECT_EQ(ExtractEntry((scratch / "archive.zip").c_str(), (scratch / c.target).c_str(), 0x20,
                           static_cast<int32_t>(zip.localOffsets[0]), nullptr, kEscape),
              kExtractOk)
        << c.what;
    std::vector<std::string> tree = testing::ListTree(scratch.path());
    tree.erase(std::remove(tree.begin(), tree.end(), std::string("archive.zip")), tree.end());
    EXPECT_EQ(tree, c.created) << c.what;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), c.cwd ? scratch / c.cwd : std::string(before)) << c.what;
  }
}

TEST_F(ExtractEntryTest, RefusedEntriesCreateNothing) {
  ZipEntryLayout encrypted = Entry("e", testing::BytesOf("secret"));
  encrypted.flags = 0x0001;
  ZipEntryLayout encryptedDeferred = Entry("e", testing::BytesOf("secret"), 8);
  encryptedDeferred.flags = 0x0001;
  encryptedDeferred.dataDescriptor = true;
  struct Case {
    const char* what;
    ZipEntryLayout entry;
    int result;
  } cases[] = {
      {"method 7", Entry("m", Bytes(10, 1), 7), kExtractUnsupported},
      {"method 9", Entry("m", Bytes(10, 1), 9), kExtractUnsupported},
      {"method 12", Entry("m", Bytes(10, 1), 12), kExtractUnsupported},
      {"method 99", Entry("m", Bytes(10, 1), 99), kExtractUnsupported},
      {"method 0x8000", Entry("m", Bytes(10, 1), 0x8000), kExtractUnsupported},
      {"encrypted", encrypted, kExtractEncrypted},
      {"encrypted with descriptor", encryptedDeferred, kExtractEncrypted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Extract(BuildZip({c.entry}), 0, "new\\dir\\file"), c.result) << c.what;
    EXPECT_TRUE(Created().empty()) << c.what;
  }
}

TEST_F(ExtractEntryTest, BrokenLocalHeadersAreStructureErrors) {
  const BuiltZip zip = BuildZip({Entry("a", testing::BytesOf("aaaa")), Entry("b", testing::BytesOf("bb"))});
  testing::WriteBytes(archive(), zip.bytes);
  struct Case {
    const char* what;
    int32_t offset;
  } cases[] = {
      {"offset one byte off", static_cast<int32_t>(zip.localOffsets[1]) + 1},
      {"offset at the central directory", static_cast<int32_t>(zip.directoryOffset)},
      {"offset behind the file's end", static_cast<int32_t>(zip.bytes.size()) + 100},
      {"offset leaving less than a header", static_cast<int32_t>(zip.bytes.size()) - 10},
      {"negative offset", -30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractEntry(archive().c_str(), (dir / "out").c_str(), 0, c.offset, nullptr, kEscape), kExtractBadData)
        << c.what;
    EXPECT_TRUE(Created().empty()) << c.what;
  }
  EXPECT_EQ(ExtractEntry((dir / "absent.zip").c_str(), (dir / "out").c_str(), 0, 0, nullptr, kEscape),
            kExtractReadError);
}

TEST_F(ExtractEntryTest, CrcMismatchDeletesTheOutput) {
  for (uint16_t method : {0, 8}) {
    ZipEntryLayout e = Entry("f", testing::PatternBytes(70000), method);
    e.crc = testing::Crc32Of(e.content) ^ 0x00010000u;
    EXPECT_EQ(Extract(BuildZip({e}), 0, "out"), kExtractCrcError) << method;
    EXPECT_TRUE(Created().empty()) << method;
  }
}

TEST_F(ExtractEntryTest, TruncatedStoredDataIsAReadErrorAndLeavesNoFile) {
  const BuiltZip zip = BuildZip({Entry("f", testing::PatternBytes(100000))});
  Bytes cut(zip.bytes.begin(), zip.bytes.begin() + 50000);
  testing::WriteBytes(archive(), cut);
  EXPECT_EQ(ExtractEntry(archive().c_str(), (dir / "out").c_str(), 0, 0, nullptr, kEscape), kExtractReadError);
  EXPECT_TRUE(Created().empty());
}

TEST_F(ExtractEntryTest, DamagedDeflateDataLeavesNoFile) {
  ZipEntryLayout e = Entry("f", testing::PatternBytes(50000), 8);
  Bytes data = testing::DeflateRaw(e.content);
  data.resize(data.size() / 2);  // the stream ends without its last block
  e.data = data;
  const int r = Extract(BuildZip({e}), 0, "out");
  EXPECT_NE(r, kExtractOk);
  EXPECT_TRUE(Created().empty());
}

TEST_F(ExtractEntryTest, DeflatedEntryTakesItsCrcFromTheDataDescriptor) {
  for (bool withCentral : {false, true}) {
    ZipEntryLayout e = Entry("f", testing::PatternBytes(90000, 4), 8);
    e.dataDescriptor = true;
    const EntryInfo info = Central(e);
    const BuiltZip zip = BuildZip({e, Entry("next", Bytes(5, 5))});
    ASSERT_EQ(Extract(zip, 0, "out", 0x20, withCentral ? &info : nullptr), kExtractOk);
    EXPECT_EQ(testing::ReadBytes(dir / "out"), e.content);
    // The descriptor is what decides: a wrong CRC there must be noticed.
    ZipEntryLayout bad = e;
    bad.crc = 0x12345678;
    EXPECT_EQ(Extract(BuildZip({bad}), 0, "bad", 0x20, withCentral ? &info : nullptr), kExtractCrcError);
  }
}

// Streaming writers leave a Stored entry's sizes to the descriptor; without the central
// directory's sizes there is nothing to copy.
TEST_F(ExtractEntryTest, StoredEntryWithDeferredSizesUsesTheCentralDirectory) {
  for (bool signature : {true, false}) {
    for (bool localSizes : {false, true}) {
      ZipEntryLayout e = Entry("f", testing::PatternBytes(40000, 8));
      e.dataDescriptor = true;
      e.descriptorSignature = signature;
      e.localSizesWithDescriptor = localSizes;
      const EntryInfo info = Central(e);
      EXPECT_EQ(Extract(BuildZip({e}), 0, "out", 0x20, &info), kExtractOk) << signature << localSizes;
      EXPECT_EQ(testing::ReadBytes(dir / "out"), e.content);
    }
  }
}

TEST_F(ExtractEntryTest, StoredEntryWithDeferredSizesAndNoCentralSizesFailsTheCrc) {
  ZipEntryLayout e = Entry("f", testing::BytesOf("0123456789 stored bytes"));
  e.dataDescriptor = true;
  EXPECT_EQ(Extract(BuildZip({e}), 0, "out"), kExtractCrcError);
  EXPECT_TRUE(Created().empty());
  ZipEntryLayout empty = Entry("f", Bytes());
  empty.dataDescriptor = true;
  EXPECT_EQ(Extract(BuildZip({empty}), 0, "empty"), kExtractOk) << "the descriptor follows at once";
}

// Four bytes appended to `content` that make its CRC-32 `crc` (CRC-32 is linear, so the bytes
// are found by running the table backwards).
Bytes WithCrc(Bytes content, uint32_t crc) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint8_t index[4];
  uint32_t r = ~crc;
  for (int k = 3; k >= 0; --k) {
    uint32_t j = 0;
    while (table[j] >> 24 != r >> 24) ++j;
    index[k] = static_cast<uint8_t>(j);
    r = (r ^ table[j]) << 8;
  }
  uint32_t c = ~testing::Crc32Of(content);
  for (int k = 0; k < 4; ++k) {
    content.push_back(static_cast<uint8_t>((c ^ index[k]) & 0xFF));
    c = (c >> 8) ^ table[index[k]];
  }
  return content;
}

// The descriptor's signature is optional in the ZIP format and several writers leave it out: an
// entry reads the same with it or without it, whether the local header keeps the sizes or
// defers them. One content makes the descriptor straddle the first 2048-byte refill.
TEST_F(ExtractEntryTest, DataDescriptorWithOrWithoutItsSignature) {
  struct Content {
    const char* name;
    Bytes bytes;
    int level;  // Deflate level: 0 makes stored blocks, 5 bytes longer than the content
  } contents[] = {
      {"text", testing::PatternBytes(70000, 21), 6},
      {"straddling", testing::PatternBytes(2038, 22), 0},
      {"empty", Bytes(), 6},
  };
  for (uint16_t method : {0, 8}) {
    for (bool signature : {true, false}) {
      for (bool localSizes : {true, false}) {
        for (const Content& c : contents) {
          SCOPED_TRACE(std::string(method ? "Deflated " : "Stored ") + (signature ? "with" : "without") +
                       " signature, " + (localSizes ? "sizes in the local header, " : "deferred sizes, ") + c.name);
          ZipEntryLayout e = Entry("f", c.bytes, method);
          if (method == 8) e.data = testing::DeflateRaw(c.bytes, c.level);
          e.dataDescriptor = true;
          e.descriptorSignature = signature;
          e.localSizesWithDescriptor = localSizes;
          EntryInfo info = Central(e);
          info.compressedSize = static_cast<uint32_t>(e.data ? e.data->size() : c.bytes.size());
          const BuiltZip zip = BuildZip({e, Entry("next", Bytes(5, 5))});
          EXPECT_EQ(Extract(zip, 0, "out", 0x20, &info), kExtractOk);
          EXPECT_EQ(testing::ReadBytes(dir / "out"), c.bytes);
          if (method == 8) {
            EXPECT_EQ(Extract(zip, 0, "alone", 0x20), kExtractOk) << "without the central directory's view";
          }
          // A wrong CRC (in the descriptor and the directory alike) is still noticed.
          ZipEntryLayout bad = e;
          bad.crc = testing::Crc32Of(c.bytes) ^ 0x00010000u;
          EntryInfo badInfo = info;
          badInfo.crc32 = *bad.crc;
          EXPECT_EQ(Extract(BuildZip({bad}), 0, "bad", 0x20, &badInfo), kExtractCrcError);
          if (method == 8) {
            EXPECT_EQ(Extract(BuildZip({bad}), 0, "bad", 0x20), kExtractCrcError);
          }
        }
      }
    }
  }
  EXPECT_EQ(Created(), (std::vector<std::string>{"alone", "out"}));
}

// A descriptor without its signature whose CRC happens to be the signature's value: read as a
// signature, the CRC would be the compressed size behind it. The reading that matches the data
// and the central directory wins; a mismatch against the central directory is an error.
TEST_F(ExtractEntryTest, DescriptorCrcThatEqualsTheSignatureIsReadRight) {
  for (uint16_t method : {0, 8}) {
    ZipEntryLayout e = Entry("f", WithCrc(testing::PatternBytes(3000, 23), 0x08074B50u), method);
    ASSERT_EQ(testing::Crc32Of(e.content), 0x08074B50u);
    e.dataDescriptor = true;
    e.descriptorSignature = false;
    const EntryInfo info = Central(e);
    const BuiltZip zip = BuildZip({e});
    EXPECT_EQ(Extract(zip, 0, "out", 0x20, &info), kExtractOk) << method;
    EXPECT_EQ(testing::ReadBytes(dir / "out"), e.content);
    if (method == 8) {
      EXPECT_EQ(Extract(zip, 0, "alone", 0x20), kExtractOk);
      EntryInfo otherCentral = info;
      otherCentral.crc32 ^= 1;
      EXPECT_EQ(Extract(zip, 0, "disagrees", 0x20, &otherCentral), kExtractCrcError);
    }
  }
}

TEST_F(ExtractEntryTest, TargetPathOver259CharactersIsRefusedWithoutTouchingAnything) {
  const BuiltZip zip = BuildZip({Entry("f", Bytes(3, 3))});
  const std::string prefix = dir.path() + "/";
  const std::string fits = "sub\\" + std::string(259 - prefix.size() - 4, 'n');
  ASSERT_EQ((prefix + fits).size(), 259u);
  EXPECT_EQ(Extract(zip, 0, fits), kExtractOk);
  EXPECT_EQ(Extract(zip, 0, "other\\" + std::string(259 - prefix.size() - 5, 'n')), kExtractWriteError);
  EXPECT_EQ(Extract(zip, 0, "dir\\" + std::string(259 - prefix.size() - 4, 'n'), 0x10), kExtractWriteError)
      << "the folder's trailing backslash counts";
  EXPECT_EQ(Created(), (std::vector<std::string>{"sub/", "sub/" + fits.substr(4)}));
}

TEST_F(ExtractEntryTest, OutputThatCannotBeCreatedIsAWriteError) {
  ASSERT_EQ(mkdir((dir / "taken").c_str(), 0755), 0);
  const BuiltZip zip = BuildZip({Entry("f", Bytes(3, 3))});
  EXPECT_EQ(Extract(zip, 0, "taken"), kExtractWriteError) << "a folder stands where the file should go";
  testing::WriteBytes(dir / "plain", Bytes(1, 1));
  EXPECT_EQ(Extract(zip, 0, "plain\\inside"), kExtractWriteError) << "a file stands where a folder should go";
  EXPECT_TRUE(testing::FolderExists(dir / "taken"));
}

TEST_F(ExtractEntryTest, TimeIsTheLocalDosTimeAndAttributesFollowTheEntry) {
  ZipEntryLayout e = Entry("f", Bytes(4, 4));
  e.dosDateTime = testing::DosDateTime(2019, 12, 31, 23, 59, 58);
  ASSERT_EQ(Extract(BuildZip({e}), 0, "ro", 0x21), kExtractOk);
  struct stat st;
  ASSERT_EQ(stat((dir / "ro").c_str(), &st), 0);
  struct tm t;
  localtime_r(&st.st_mtime, &t);
  EXPECT_EQ(t.tm_year + 1900, 2019);
  EXPECT_EQ(t.tm_mon + 1, 12);
  EXPECT_EQ(t.tm_mday, 31);
  EXPECT_EQ(t.tm_hour, 23);
  EXPECT_EQ(t.tm_min, 59);
  EXPECT_EQ(t.tm_sec, 58);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only attribute";
}

TEST_F(ExtractEntryTest, InvalidDosDateLeavesTheSystemTime) {
  for (uint32_t dosDateTime : {testing::DosDateTime(2020, 0, 10, 1, 1, 1), testing::DosDateTime(2021, 2, 29, 1, 1, 1),
                               testing::DosDateTime(2020, 13, 1, 1, 1, 1), testing::DosDateTime(2020, 5, 0, 1, 1, 1),
                               testing::DosDateTime(2020, 5, 5, 24, 0, 0), testing::DosDateTime(2020, 5, 5, 1, 60, 0),
                               testing::DosDateTime(2020, 5, 5, 1, 1, 62)}) {
    ZipEntryLayout e = Entry("f", Bytes(4, 4));
    e.dosDateTime = dosDateTime;
    const time_t before = time(nullptr);
    ASSERT_EQ(Extract(BuildZip({e}), 0, "t"), kExtractOk) << std::hex << dosDateTime;
    struct stat st;
    ASSERT_EQ(stat((dir / "t").c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before - 2) << std::hex << dosDateTime;
  }
}

TEST_F(ExtractEntryTest, EscapeHeldAbortsAndDeletesThePartialFile) {
  os::host::SetKeyDownHandler([](int key) { return key == kEscape; });
  for (uint16_t method : {0, 8}) {
    const BuiltZip zip = BuildZip({Entry("big", testing::PatternBytes(3000000, 2), method)});
    EXPECT_EQ(Extract(zip, 0, "big"), kExtractAborted) << method;
    EXPECT_TRUE(Created().empty()) << method;
  }
}

// A streamed Deflated entry leaves its sizes to the descriptor; its progress is paced by the
// central directory's size, so the percentage moves and a held Escape is seen. Without the
// central directory there is no size to pace it and the key is never polled.
TEST_F(ExtractEntryTest, EscapeReachesADeflatedEntryWhoseSizesFollowTheData) {
  ZipEntryLayout e = Entry("streamed", testing::PatternBytes(500000, 6), 8);
  e.dataDescriptor = true;
  const EntryInfo central = Central(e);
  ASSERT_GT(central.compressedSize, 20u * 2048) << "enough refills for the percentage to move";
  ASSERT_LT(central.compressedSize, 200u * 2048) << "each refill should move it by a point or more";
  const BuiltZip zip = BuildZip({e});
  struct Case {
    const char* what;
    const EntryInfo* info;
    bool escapeHeld;
    int result;
    bool polled;
  } cases[] = {
      {"central sizes, no key: the percentage moves", &central, false, kExtractOk, true},
      {"central sizes, Escape held: aborted", &central, true, kExtractAborted, true},
      {"no central sizes: nothing paces the progress", nullptr, true, kExtractOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int polls = 0;
    const bool escapeHeld = c.escapeHeld;
    os::host::SetKeyDownHandler([&polls, escapeHeld](int key) {
      ++polls;
      return escapeHeld && key == kEscape;
    });
    EXPECT_EQ(Extract(zip, 0, "out", 0x20, c.info), c.result);
    EXPECT_EQ(polls > 0, c.polled) << polls;
    if (c.result == kExtractOk) {
      EXPECT_EQ(testing::ReadBytes(dir / "out"), e.content);
      if (c.polled) {
        EXPECT_GE(polls, 10);
      }
    } else {
      EXPECT_TRUE(Created().empty()) << "the partial file is deleted";
    }
    ::unlink((dir / "out").c_str());
  }
}

TEST_F(ExtractEntryTest, BusyGuardRefusesALiveExtractionAndIgnoresAStaleOne) {
  const BuiltZip zip = BuildZip({Entry("f", Bytes(4, 4))});
  testing::WriteBytes(archive(), zip.bytes);
  uint32_t now = 100000;
  os::host::SetTickCountHandler([&now] { return now; });
  // The distance between the two tick counts is taken as they stand, not modulo 2^32: a count
  // that wrapped since the last pump is as stale as one from the future.
  struct Case {
    const char* what;
    uint32_t now, lastPump;
    int result;
  } cases[] = {
      {"pumped just now", 100000, 99000, kExtractRefused},
      {"pumped 30 s ago", 100000, 70000, kExtractRefused},
      {"never pumped", 100000, 0, kExtractRefused},
      {"pumped 30.001 s ago", 100000, 69999, kExtractOk},
      {"tick count in the future", 100000, 130001, kExtractOk},
      {"tick count 30 s in the future", 100000, 130000, kExtractRefused},
      {"tick count wrapped 5 s ago", 1000, 0xFFFFF000u, kExtractOk},
      {"both near the top", 0xFFFFFF00u, 0xFFFF9000u, kExtractRefused},
      {"30.001 s apart near the top", 0xFFFFFFFFu, 0xFFFFFFFFu - 30001, kExtractOk},
  };
  for (const Case& c : cases) {
    now = c.now;
    g_extract.busy = true;
    g_extract.lastPumpTick = c.lastPump;
    g_extract.abortRequested = true;
    EXPECT_EQ(ExtractEntry(archive().c_str(), (dir / "out").c_str(), 0, 0, nullptr, kEscape), c.result) << c.what;
    if (c.result == kExtractRefused) {
      EXPECT_TRUE(g_extract.abortRequested) << "a refused call leaves the running extraction alone";
      EXPECT_TRUE(g_extract.busy);
    }
    g_extract.busy = false;
  }
}

TEST_F(ExtractEntryTest, TestModeChecksTheCrcAndCreatesNothing) {
  EntryInfo info;
  info.testOnly = true;
  ZipEntryLayout good = Entry("g", testing::PatternBytes(100000), 8);
  ZipEntryLayout bad = Entry("b", testing::PatternBytes(1000));
  bad.crc = 1;
  const BuiltZip zip = BuildZip({good, bad, Entry("d/", Bytes())});
  EXPECT_EQ(Extract(zip, 0, "x\\g", 0x20, &info), kExtractOk);
  EXPECT_EQ(Extract(zip, 1, "x\\b", 0x20, &info), kExtractCrcError);
  EXPECT_EQ(Extract(zip, 2, "x\\d\\", 0x10, &info), kExtractOk);
  EXPECT_TRUE(Created().empty());
}

// Sizes say 10 bytes, the stream holds megabytes: decoding stops at the declared size (the disk
// is not filled first) and the entry fails like one whose CRC differs, in test mode too.
TEST_F(ExtractEntryTest, DataDecodingToMoreThanItsDeclaredSizeFailsAndLeavesNoFile) {
  ZipEntryLayout bomb = Entry("bomb", Bytes(4u << 20, 0), 8);
  bomb.declaredSize = 10;
  ZipEntryLayout streamed = bomb;
  streamed.dataDescriptor = true;  // the size comes from the central directory
  ZipEntryLayout stored = Entry("stored", Bytes(100, 's'));
  stored.declaredSize = 99;
  struct Case {
    const char* what;
    ZipEntryLayout entry;
    bool central;
  } cases[] = {
      {"deflated, sizes in the local header", bomb, false},
      {"deflated, sizes in the central directory", streamed, true},
      {"stored, one byte more than declared", stored, false},
  };
  for (const Case& c : cases) {
    for (bool testOnly : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (testOnly ? ", test mode" : ""));
      EntryInfo info = Central(c.entry);
      info.uncompressedSize = *c.entry.declaredSize;
      info.hasCentral = c.central;
      info.testOnly = testOnly;
      EXPECT_EQ(Extract(BuildZip({c.entry}), 0, "out", 0x20, &info), kExtractCrcError);
      EXPECT_LE(g_extract.bytesWritten, *c.entry.declaredSize);
      EXPECT_TRUE(Created().empty());
    }
  }
  // Exactly the declared size is fine, and the next entry is not capped by this one's size.
  ZipEntryLayout exact = Entry("exact", Bytes(100, 's'));
  EXPECT_EQ(Extract(BuildZip({exact}), 0, "out"), kExtractOk);
  EXPECT_EQ(g_extract.bytesWritten, 100u);
}

TEST_F(ExtractEntryTest, Zip64EntriesAreUnsupportedAndCreateNothing) {
  ZipEntryLayout extra = Entry("z", testing::BytesOf("zip64 extra"));
  // Another record first: the walk must step over it to find the ZIP64 one.
  extra.extra = {0x55, 0x54, 5, 0, 1, 2, 3, 4, 5, 0x01, 0x00, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ZipEntryLayout other = Entry("o", testing::BytesOf("unix time only"));
  other.extra = {0x55, 0x54, 5, 0, 1, 2, 3, 4, 5};
  const BuiltZip withExtra = BuildZip({extra, other});
  EXPECT_EQ(Extract(withExtra, 0, "new\\z"), kExtractUnsupported);
  EXPECT_EQ(Extract(withExtra, 1, "o"), kExtractOk) << "an extra field without ZIP64 is fine";
  // All-ones sizes in the local header, or in the central directory.
  for (int offset : {18, 22}) {
    BuiltZip marked = BuildZip({Entry("m", testing::BytesOf("marked"))});
    for (int k = 0; k < 4; ++k) marked.bytes[static_cast<size_t>(offset + k)] = 0xFF;
    EXPECT_EQ(Extract(marked, 0, "new\\m"), kExtractUnsupported) << offset;
  }
  const ZipEntryLayout plain = Entry("p", testing::BytesOf("plain"));
  EntryInfo info = Central(plain);
  info.uncompressedSize = 0xFFFFFFFFu;
  EXPECT_EQ(Extract(BuildZip({plain}), 0, "new\\p", 0x20, &info), kExtractUnsupported);
  EXPECT_EQ(Created(), std::vector<std::string>{"o"});
}

}  // namespace
}  // namespace morvik
