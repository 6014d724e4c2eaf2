// The extract-all loop: what the user sees (captions and "Installer" boxes), which failures stop
// the loop, and that unsafe or over-long names never reach the disk.
#include "zip/extract_all.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/host/host_hooks.h"
#include "stream/extract_state.h"
#include "tests/support/box_recorder.h"
#include "tests/support/host_hooks_fixture.h"
#include "tests/support/inflate_stream_writer.h"
#include "tests/support/legacy_encoders.h"
#include "tests/support/sample_data.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"
#include "zip/extract_entry.h"
#include "zip/zip_dir_reader.h"

namespace morvik {
namespace {

using testing::BuildZip;
using testing::Bytes;
using testing::ScratchFolder;
using testing::ZipArchiveLayout;
using testing::ZipEntryLayout;

using Texts = std::vector<std::string>;

ZipEntryLayout Entry(const std::string& name, const std::string& text, uint16_t method = 0) {
  ZipEntryLayout e;
  e.name = name;
  e.content = testing::BytesOf(text);
  e.method = method;
  return e;
}

class ExtractAllTest : public testing::HostHooksFixture {
 protected:
  ExtractAllTest() { g_progressLabel = reinterpret_cast<os::Window>(0x1234); }
  ~ExtractAllTest() override { g_progressLabel = nullptr; }
  std::string dest() const { return dir / "dest"; }
  std::string archive() const { return dir / "a.zip"; }
  void Run(const Bytes& zip) {
    testing::WriteBytes(archive(), zip);
    ExtractAll(archive().c_str(), dest().c_str());
  }
  Texts Tree() const { return testing::FolderExists(dest()) ? testing::ListTree(dest()) : Texts(); }
  ScratchFolder dir;
  testing::BoxRecorder ui;
};

TEST_F(ExtractAllTest, ExtractsEveryEntryWithCaptionsBeforeEach) {
  mkdir(dest().c_str(), 0755);
  Run(BuildZip({Entry("one.txt", "1"), Entry("sub/two.txt", "22", 8), Entry("sub/deeper/", "")}).bytes);
  EXPECT_EQ(ui.boxes, Texts());
  EXPECT_EQ(ui.labels, (Texts{"Extracting, 33% complete", "Extracting, 66% complete", "Extracting, 100% complete"}));
  EXPECT_EQ(Tree(), (Texts{"one.txt", "sub/", "sub/deeper/", "sub/two.txt"}));
  EXPECT_EQ(testing::ReadBytes(dest() + "/sub/two.txt"), testing::BytesOf("22"));
}

TEST_F(ExtractAllTest, CaptionFollowsTheEndRecordCount) {
  struct Case {
    uint16_t count;
    Texts labels;
  } cases[] = {
      {2, {"Extracting, 50% complete", "Extracting, 100% complete", "Extracting, 150% complete"}},
      {0, {"Extracting, 100% complete", "Extracting, 100% complete", "Extracting, 100% complete"}},
      {7, {"Extracting, 14% complete", "Extracting, 28% complete", "Extracting, 42% complete"}},
  };
  for (const Case& c : cases) {
    ui.labels.clear();
    ZipArchiveLayout spec;
    spec.entryCount = c.count;
    Run(BuildZip({Entry("a", "a"), Entry("b", "b"), Entry("c", "c")}, spec).bytes);
    EXPECT_EQ(ui.labels, c.labels) << "count " << c.count;
    // Fewer entries than announced is reported once the walk ends (see below).
    EXPECT_EQ(ui.boxes, c.count > 3 ? Texts{"Error in Zip file structure!"} : Texts()) << "count " << c.count;
    ui.boxes.clear();
  }
}

// The percentage is i / count * 100 in double precision, truncated, then taken as 16 bits: an
// integer quotient (i * 100 / count) differs where the double product falls just below a whole
// number, and a wider or saturating conversion differs past 65535.
TEST_F(ExtractAllTest, CaptionPercentIsTheTruncatedDoubleTakenAs16Bits) {
  struct Case {
    uint16_t entries, count, at;  // the label of entry `at` (1-based)
    const char* label;
  } cases[] = {
      {23, 10, 23, "Extracting, 229% complete"},  // 23 / 10 * 100 = 229.99999999999997
      {29, 25, 29, "Extracting, 115% complete"},  // 115.99999999999999
      {656, 1, 655, "Extracting, 65500% complete"},
      {656, 1, 656, "Extracting, 64% complete"},  // 65600 wraps
  };
  for (const Case& c : cases) {
    std::vector<ZipEntryLayout> entries;
    for (uint16_t k = 0; k < c.entries; ++k) entries.push_back(Entry("e" + std::to_string(k), ""));
    ZipArchiveLayout layout;
    layout.entryCount = c.count;
    ScratchFolder fresh;
    testing::WriteBytes(fresh / "a.zip", BuildZip(entries, layout).bytes);
    ui.labels.clear();
    ExtractAll((fresh / "a.zip").c_str(), (fresh / "d").c_str());
    ASSERT_EQ(ui.labels.size(), c.entries) << c.entries << " / " << c.count;
    EXPECT_EQ(ui.labels[c.at - 1], c.label) << c.at << " / " << c.count;
  }
}

TEST_F(ExtractAllTest, ArchiveThatIsNoFileGetsOnlyItsMessage) {
  ExtractAll((dir / "missing.zip").c_str(), dest().c_str());
  ExtractAll(dir.path().c_str(), dest().c_str());
  ExtractAll((dir.path() + "\\in\\sub.zip").c_str(), dest().c_str());
  EXPECT_EQ(ui.boxes, (Texts{"The specified file, " + dir.path() + "/missing.zip is not found or not a ZIP file!",
                             "The specified file, " + dir.path() + " is not found or not a ZIP file!",
                             "The specified file, sub.zip is not found or not a ZIP file!"}));
  EXPECT_EQ(ui.captions, (Texts{"Installer", "Installer", "Installer"}));
  EXPECT_TRUE(ui.labels.empty()) << "the caption is not touched";
}

TEST_F(ExtractAllTest, UnreadableDirectoriesGetTheirFinalMessage) {
  Bytes endOnly = {0x50, 0x4B, 5, 6};
  endOnly.resize(22, 0);
  struct Case {
    const char* what;
    Bytes bytes;
    Texts boxes;
  } cases[] = {
      {"no end record", testing::PatternBytes(9000), {"Error reading Zipfile!"}},
      {"empty file", Bytes(), {"Error reading Zipfile!"}},
      {"only an end record at offset 0", endOnly, {"Error in Zip file structure!"}},
      {"an empty archive behind 46 bytes",
       [] {
         Bytes b(46, 'x');
         Bytes rec = {0x50, 0x4B, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 46, 0, 0, 0, 0, 0};
         b.insert(b.end(), rec.begin(), rec.end());
         return b;
       }(),
       {}},
      {"bytes in front, offsets not adjusted",
       [] {
         Bytes b(100, 'j');
         const Bytes zip = BuildZip({Entry("a.txt", "a"), Entry("b.txt", "b")}).bytes;
         b.insert(b.end(), zip.begin(), zip.end());
         return b;
       }(),
       {"Error in Zip file structure!"}},
  };
  for (const Case& c : cases) {
    ui.boxes.clear();
    Run(c.bytes);
    EXPECT_EQ(ui.boxes, c.boxes) << c.what;
    EXPECT_TRUE(Tree().empty()) << c.what;
  }
}

// A directory that ends before the count its end record announces was cut or damaged: what it
// held is extracted, and the user is told rather than left believing all went well.
TEST_F(ExtractAllTest, DirectoryEndingBeforeItsAnnouncedCountIsReported) {
  ZipArchiveLayout spec;
  spec.entryCount = 3;
  Run(BuildZip({Entry("a", "a"), Entry("b", "b")}, spec).bytes);
  EXPECT_EQ(Tree(), (Texts{"a", "b"}));
  EXPECT_EQ(ui.boxes, Texts{"Error in Zip file structure!"});
}

// Failures confined to one entry report it and go on; the rest of the archive is extracted.
TEST_F(ExtractAllTest, EntryFailuresThatDoNotStopTheLoop) {
  ZipEntryLayout badCrc = Entry("crc.txt", "corrupted");
  badCrc.crc = 0xDEADBEEF;
  ZipEntryLayout encrypted = Entry("enc.txt", "secret");
  encrypted.flags = 1;
  struct Case {
    const char* what;
    ZipEntryLayout entry;
    std::string box;
  } cases[] = {
      {"corrupted CRC", badCrc, "CRC-Error!"},
      {"method 7", Entry("m7", "x", 7), "ZIP Format not supported!"},
      {"method 9", Entry("m9", "x", 9), "Unknown pack method!"},
      {"method 12", Entry("m12", "x", 12), "Unknown pack method!"},
      {"method 99", Entry("m99", "x", 99), "Unknown pack method!"},
      {"encrypted", encrypted, "File encrypted, skipped!"},
  };
  for (const Case& c : cases) {
    ScratchFolder fresh;
    testing::WriteBytes(fresh / "a.zip", BuildZip({Entry("first", "1"), c.entry, Entry("last", "3")}).bytes);
    ui.boxes.clear();
    ExtractAll((fresh / "a.zip").c_str(), (fresh / "d").c_str());
    EXPECT_EQ(ui.boxes, Texts{c.box}) << c.what;
    EXPECT_EQ(testing::ListTree(fresh / "d"), (Texts{"first", "last"})) << c.what;
  }
}

// Failures that make the rest of the archive unreliable stop the loop with two messages.
TEST_F(ExtractAllTest, FailuresThatStopTheLoop) {
  {
    testing::BuiltZip zip = BuildZip({Entry("first", "1"), Entry("second", "2"), Entry("third", "3")});
    zip.bytes[zip.localOffsets[1]] = 'X';
    Run(zip.bytes);
    EXPECT_EQ(ui.boxes, (Texts{"Error in Zip file structure!", "Unzipping aborted!"}));
    EXPECT_EQ(Tree(), Texts{"first"});
  }
  {
    ui.boxes.clear();
    ZipEntryLayout big = Entry("big", std::string(5000, 'b'));
    testing::BuiltZip zip = BuildZip({Entry("first", "1"), big, Entry("third", "3")});
    // The central directory claims more stored data than the file holds.
    const uint32_t size = 0x00100000;
    for (int k = 0; k < 4; ++k) {
      zip.bytes[zip.localOffsets[1] + 18 + k] = static_cast<uint8_t>(size >> (8 * k));
    }
    ScratchFolder fresh;
    testing::WriteBytes(fresh / "a.zip", zip.bytes);
    ExtractAll((fresh / "a.zip").c_str(), (fresh / "d").c_str());
    EXPECT_EQ(ui.boxes, (Texts{"Read error!", "Unzipping aborted!"}));
    EXPECT_EQ(testing::ListTree(fresh / "d"), Texts{"first"});
  }
}

TEST_F(ExtractAllTest, EscapeStopsWithTwoMessagesAndNoPartialFile) {
  // Held down from the moment the big entry's file exists.
  const std::string big = dest() + "/big";
  os::host::SetKeyDownHandler([&big](int key) { return key == 27 && testing::FileExists(big); });
  ZipEntryLayout bigEntry = Entry("big", "");
  bigEntry.content = testing::PatternBytes(2000000);
  Run(BuildZip({Entry("first", "1"), bigEntry, Entry("third", "3")}).bytes);
  os::host::SetKeyDownHandler(nullptr);
  EXPECT_EQ(ui.boxes, (Texts{"Aborted by user!", "Unzipping aborted!"}));
  EXPECT_EQ(Tree(), Texts{"first"});
}

TEST_F(ExtractAllTest, BusyExtractionRefusesAndStops) {
  g_extract.busy = true;
  g_extract.lastPumpTick = 0;
  Run(BuildZip({Entry("first", "1"), Entry("second", "2")}).bytes);
  g_extract.busy = false;
  EXPECT_EQ(ui.boxes, (Texts{"DLL already in use, try later or use pkunzip!", "Unzipping aborted!"}));
  EXPECT_TRUE(Tree().empty());
}

TEST_F(ExtractAllTest, ReadOnlyFileAtTheTargetIsReplaced) {
  mkdir(dest().c_str(), 0755);
  testing::WriteBytes(dest() + "/old.txt", testing::BytesOf("old contents, longer than the new"));
  chmod((dest() + "/old.txt").c_str(), 0444);
  Run(BuildZip({Entry("old.txt", "new")}).bytes);
  EXPECT_EQ(ui.boxes, Texts());
  EXPECT_EQ(testing::ReadBytes(dest() + "/old.txt"), testing::BytesOf("new"));
  struct stat st;
  ASSERT_EQ(stat((dest() + "/old.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the entry's attributes, not the old file's";
}

// The run clears the attributes of a file at an entry's target whether or not the entry then
// replaces it (the output is created first and the file looked at only when that is refused, so
// a failure before the creation must still clear them); the file's contents stay.
TEST_F(ExtractAllTest, ReadOnlyFileAtTheTargetOfAnEntryThatCannotBeExtractedKeepsItsContentsNotItsProtection) {
  mkdir(dest().c_str(), 0755);
  testing::WriteBytes(dest() + "/old.txt", testing::BytesOf("old"));
  chmod((dest() + "/old.txt").c_str(), 0444);
  Run(BuildZip({Entry("old.txt", "new", 9)}).bytes);
  EXPECT_EQ(ui.boxes, Texts{"Unknown pack method!"});
  EXPECT_EQ(testing::ReadBytes(dest() + "/old.txt"), testing::BytesOf("old"));
  struct stat st;
  ASSERT_EQ(stat((dest() + "/old.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(ExtractAllTest, WriteErrorNamesTheEntryAndGoesOn) {
  mkdir(dest().c_str(), 0755);
  mkdir((dest() + "/taken").c_str(), 0755);
  Run(BuildZip({Entry("taken", "x"), Entry("after", "y")}).bytes);
  EXPECT_EQ(ui.boxes, Texts{"Write error! on taken"});
  EXPECT_EQ(Tree(), (Texts{"after", "taken/"}));
}

// A longer target would have been cut to 259 characters by a fixed buffer; the cut name could
// belong to another file.
TEST_F(ExtractAllTest, OverlongTargetIsAWriteErrorAndCreatesNothing) {
  const size_t room = 259 - (dest().size() + 1);
  const std::string fits = "f/" + std::string(room - 2, 'n');
  const std::string tooLong = "g/" + std::string(room - 1, 'n');
  Run(BuildZip({Entry(tooLong, "x"), Entry(fits, "y")}).bytes);
  std::string shown = tooLong;
  shown[1] = '\\';
  EXPECT_EQ(ui.boxes, Texts{"Write error! on " + shown});
  EXPECT_EQ(Tree(), (Texts{"f/", fits}));
}

TEST_F(ExtractAllTest, UnsafeNamesAreSkippedWithAMessage) {
  const char* unsafe[] = {
      "/etc/passwd", "\\abs",           "../up.txt",  "a/../../up.txt", "a/./b", ".",           "C:evil",
      "c:/x",        "file.txt:stream", "dots/.../x", "dots/. ./x",     "a/ /b", ".. /x",       "./x",
      "CON",         "dir/nul.txt",     "Com1",       "lpt9 .log",      "aux/x", "COM\xB9.txt", "lpt\xB3",
      "conin$",      "CONOUT$.log",     "d/Clock$/x"};
  std::vector<ZipEntryLayout> entries;
  Texts expected;
  for (const char* name : unsafe) {
    entries.push_back(Entry(name, "payload"));
    std::string shown = name;
    for (char& ch : shown)
      if (ch == '/') ch = '\\';
    expected.push_back("Unsafe file name, skipped: " + shown);
  }
  entries.push_back(Entry("ok/..name/a..b/.hidden/x.", "fine"));
  entries.push_back(Entry("console.txt", "not a device"));
  Run(BuildZip(entries).bytes);
  EXPECT_EQ(ui.boxes, expected);
  EXPECT_EQ(Tree(), (Texts{"console.txt", "ok/", "ok/..name/", "ok/..name/a..b/", "ok/..name/a..b/.hidden/",
                           "ok/..name/a..b/.hidden/x."}));
  EXPECT_EQ(testing::ListTree(dir.path()),
            (Texts{"a.zip", "dest/", "dest/console.txt", "dest/ok/", "dest/ok/..name/", "dest/ok/..name/a..b/",
                   "dest/ok/..name/a..b/.hidden/", "dest/ok/..name/a..b/.hidden/x."}));
}

TEST_F(ExtractAllTest, StreamedStoredEntriesUseTheCentralSizes) {
  ZipEntryLayout a = Entry("streamed.txt", std::string(3000, 's'));
  a.dataDescriptor = true;
  ZipEntryLayout b = Entry("deflated.txt", std::string(3000, 'd'), 8);
  b.dataDescriptor = true;
  Run(BuildZip({a, b}).bytes);
  EXPECT_EQ(ui.boxes, Texts());
  EXPECT_EQ(testing::ReadBytes(dest() + "/streamed.txt"), a.content);
  EXPECT_EQ(testing::ReadBytes(dest() + "/deflated.txt"), b.content);
}

TEST_F(ExtractAllTest, DestinationGetsItsTrailingBackslash) {
  mkdir(dest().c_str(), 0755);
  testing::WriteBytes(archive(), BuildZip({Entry("x", "1")}).bytes);
  ExtractAll(archive().c_str(), (dest() + "\\").c_str());
  ExtractAll(archive().c_str(), (dest() + "/sub").c_str());
  EXPECT_EQ(Tree(), (Texts{"sub/", "sub/x", "x"}));
}

TEST_F(ExtractAllTest, TestModeReportsWithoutCreating) {
  ZipEntryLayout bad = Entry("bad", "bytes");
  bad.crc = 5;
  testing::WriteBytes(archive(), BuildZip({Entry("good", "g", 8), bad, Entry("../evil", "e"), Entry("d/", "")}).bytes);
  ExtractAllReport report;
  ExtractAllWithReport(archive().c_str(), dest().c_str(), true, &report);
  EXPECT_EQ(report.entries, 4u);
  EXPECT_EQ(report.good, 2u);
  EXPECT_EQ(report.failed, 2u);
  EXPECT_EQ(report.finalCode, 1);
  EXPECT_EQ(ui.boxes, (Texts{"CRC-Error!", "Unsafe file name, skipped: ..\\evil"}));
  EXPECT_EQ(testing::ListTree(dir.path()), Texts{"a.zip"});
}

// A ZIP64 archive gets the "not supported" message and nothing is written, whether the end
// record or an entry's local header carries the ZIP64 records.
TEST_F(ExtractAllTest, Zip64IsNotSupportedAndWritesNothing) {
  ZipArchiveLayout zip64End;
  zip64End.directoryOffset = 0xFFFFFFFFu;
  Run(BuildZip({Entry("a.txt", "a"), Entry("b.txt", "b")}, zip64End).bytes);
  EXPECT_EQ(ui.boxes, Texts{"ZIP Format not supported!"});
  EXPECT_TRUE(Tree().empty());
  ui.boxes.clear();
  ZipEntryLayout local = Entry("big.bin", "sizes in a ZIP64 record");
  local.extra = {0x01, 0x00, 16, 0, 23, 0, 0, 0, 0, 0, 0, 0, 23, 0, 0, 0, 0, 0, 0, 0};
  Run(BuildZip({local, Entry("small.txt", "s")}).bytes);
  EXPECT_EQ(ui.boxes, Texts{"ZIP Format not supported!"});
  EXPECT_EQ(Tree(), Texts{"small.txt"});
}

// A run keeps the archive and the window across its entries and reads each local header with the
// bytes behind it. Every layout must come out of a run as out of one call per entry (its own
// open, a fresh window): data behind an extra field longer than that first read, a central size
// too small for the data, descriptors behind stored and deflated data, entries larger than the
// read-ahead, a ZIP64 record far into an extra field, an entry after a failed one (whose file is
// deleted with the archive closed), and a match reaching in front of an entry's start, which
// reads zeros, not the bytes the entry before left in the window.
TEST_F(ExtractAllTest, EveryLayoutComesOutOfARunAsOutOfOneCallPerEntry) {
  const Bytes big = testing::PatternBytes(100000, 7);
  const Bytes longExtra = [] {
    Bytes extra = {0x77, 0x77, 0xB8, 0x0B};  // id 0x7777, 3000 bytes
    extra.resize(4 + 3000, 'e');
    return extra;
  }();
  testing::DeflateWriter before;
  before.FixedBlock(true);
  before.Match(4, 1);  // four copies of the byte in front of the entry's first one
  before.Literal('A');
  before.EndOfBlock();

  std::vector<ZipEntryLayout> entries;
  entries.push_back(Entry("stored-big", ""));
  entries.back().content = big;
  entries.push_back(Entry("fills-the-window", std::string(32768, 'x')));
  entries.push_back(Entry("reaches-in-front", ""));
  entries.back().method = 8;
  entries.back().content = {0, 0, 0, 0, 'A'};
  entries.back().data = before.Finish();
  entries.push_back(Entry("long-extra", "behind a long extra field", 8));
  entries.back().extra = longExtra;
  entries.push_back(Entry("small-central-size", ""));
  entries.back().method = 8;
  entries.back().content = big;
  entries.back().centralCompressedSize = 10;
  entries.push_back(Entry("stored-descriptor", ""));
  entries.back().content = testing::PatternBytes(5000, 3);
  entries.back().dataDescriptor = true;
  entries.push_back(Entry("deflated-descriptor", ""));
  entries.back().method = 8;
  entries.back().content = big;
  entries.back().dataDescriptor = true;
  entries.push_back(Entry("bad-crc", "damaged", 8));
  entries.back().crc = 1;
  entries.push_back(Entry("after-the-failure", "still here"));
  entries.push_back(Entry("zip64-far-in", "x"));
  entries.back().extra = longExtra;
  entries.back().extra.insert(entries.back().extra.end(), {0x01, 0x00, 0x00, 0x00});
  entries.push_back(Entry("last", "the end", 8));
  testing::WriteBytes(archive(), BuildZip(entries).bytes);

  // One call per entry, as a run would make them but each on its own.
  const std::string alone = dir / "alone";
  std::vector<int> aloneResults;
  ZipDirReader reader;
  uint16_t count = 0;
  for (ZipDirResult r = OpenZipDir(archive().c_str(), &reader, &count); r == kZipDirEntry; r = NextZipEntry(&reader)) {
    EntryInfo info;
    info.hasCentral = true;
    info.compressedSize = reader.entry.compressedSize;
    info.uncompressedSize = reader.entry.uncompressedSize;
    info.crc32 = reader.entry.crc32;
    const std::string target = alone + "\\" + reader.entry.fileName;
    aloneResults.push_back(ExtractEntry(archive().c_str(), target.c_str(), reader.entry.attributes,
                                        static_cast<int32_t>(reader.entry.localHeaderOffset), nullptr, 27, &info));
  }
  CloseZipDir(&reader);

  ExtractAllReport report;
  std::vector<int> runResults;
  report.OnEntry = [](void* context, const ZipDirEntry&, int outcome) {
    static_cast<std::vector<int>*>(context)->push_back(outcome);
  };
  report.context = &runResults;
  ExtractAllWithReport(archive().c_str(), dest().c_str(), false, &report);

  EXPECT_EQ(runResults, aloneResults);
  EXPECT_EQ(runResults, (std::vector<int>{kExtractOk, kExtractOk, kExtractOk, kExtractOk, kExtractOk, kExtractOk,
                                          kExtractOk, kExtractCrcError, kExtractOk, kExtractUnsupported, kExtractOk}));
  EXPECT_EQ(ui.boxes, (Texts{"CRC-Error!", "ZIP Format not supported!"}));
  const Texts tree = Tree();
  EXPECT_EQ(tree, testing::ListTree(alone));
  for (const std::string& name : tree) {
    EXPECT_EQ(testing::ReadBytes(dest() + "/" + name), testing::ReadBytes(alone + "/" + name)) << name;
  }
  EXPECT_EQ(testing::ReadBytes(dest() + "/reaches-in-front"), (Bytes{0, 0, 0, 0, 'A'}));
  EXPECT_EQ(testing::ReadBytes(dest() + "/small-central-size"), big);
}

// A run zeroes the window it reuses only as far as the entries before may have written it. A
// Deflate entry whose matches reach in front of its first byte over the whole window must read
// nothing but zeros there, whatever came before: data of every size around the window's and a
// refill's size, stored and deflated, kept or failed (a wrong CRC, more data than declared, a
// write error), a stored block inside Deflate data, a legacy method, several in a row, and data
// that ends in a match whose copy wrote past its end, around 32 KiB.
TEST_F(ExtractAllTest, MatchesReachingInFrontOfAnEntryReadZerosWhateverTheEntriesBeforeLeft) {
  // 128 matches at the window's distance: each copies bytes the entry has not written yet.
  testing::DeflateWriter reaching;
  reaching.FixedBlock(true);
  for (int i = 0; i < 128; ++i) reaching.Match(258, 32768);
  reaching.EndOfBlock();
  ZipEntryLayout reacher = Entry("reacher", "", 8);
  reacher.content = Bytes(128 * 258, 0);
  reacher.data = reaching.Finish();

  const auto deflated = [](const char* name, size_t size) {
    ZipEntryLayout e = Entry(name, "", 8);
    e.content = testing::PatternBytes(size, static_cast<uint32_t>(size));
    for (uint8_t& b : e.content) b |= 1;  // no zero byte: anything left behind shows
    return e;
  };
  const auto stored = [&](const char* name, size_t size) {
    ZipEntryLayout e = deflated(name, size);
    e.method = 0;
    return e;
  };
  // Twenty literals, then matches at distance 20 up to `size` bytes: copied in whole pieces.
  const auto endingInAMatch = [](const char* name, size_t size) {
    ZipEntryLayout e = Entry(name, "", 8);
    testing::DeflateWriter w;
    w.FixedBlock(true);
    for (unsigned i = 0; i < 20; ++i) {
      e.content.push_back(static_cast<uint8_t>('a' + i));
      w.Literal('a' + i);
    }
    while (e.content.size() < size) {
      const size_t left = size - e.content.size();
      const size_t length = left <= 258 ? left : left - 258 >= 3 ? 258 : left - 3;
      w.Match(static_cast<unsigned>(length), 20);
      for (size_t n = 0; n < length; ++n) e.content.push_back(e.content[e.content.size() - 20]);
    }
    w.EndOfBlock();
    e.data = w.Finish();
    return e;
  };
  ZipEntryLayout storedBlock = Entry("stored-block", "", 8);
  {
    testing::DeflateWriter w;
    storedBlock.content = Bytes(5000, 0xA5);
    w.StoredBlock(true, storedBlock.content);
    storedBlock.data = w.Finish();
  }
  ZipEntryLayout badCrc = deflated("bad-crc", 3000);
  badCrc.crc = 1;
  ZipEntryLayout overrun = deflated("overrun", 3000);
  overrun.declaredSize = 100;
  ZipEntryLayout shrunk = deflated("shrunk", 20000);
  shrunk.method = 1;
  shrunk.data = testing::Shrink(shrunk.content);

  struct Case {
    const char* what;
    std::vector<ZipEntryLayout> before;
    unsigned writeCap = ~0u;      // bytes the first write stores
    int lastBefore = kExtractOk;  // the outcome of the entry in front of the reaching one
  };
  const Case cases[] = {
      {"nothing", {}},
      {"one byte", {deflated("d", 1)}},
      {"a refill's size", {deflated("d", 2048)}},
      {"one byte short of the window", {deflated("d", 32767)}},
      {"the window's size", {deflated("d", 32768)}},
      {"one byte more than the window", {deflated("d", 32769)}},
      {"several windows", {deflated("d", 100000)}},
      {"stored, small", {stored("s", 300)}},
      {"stored, larger than the window", {stored("s", 40000)}},
      {"stored behind a deflated one", {deflated("d", 32768), stored("s", 10)}},
      {"small behind larger", {stored("s", 40000), deflated("d", 10), deflated("e", 5)}},
      {"a stored block in Deflate data", {storedBlock}},
      {"a wrong CRC", {badCrc}, ~0u, kExtractCrcError},
      {"more data than declared", {overrun}, ~0u, kExtractCrcError},
      {"a write error", {deflated("d", 5000)}, 1000, kExtractWriteError},
      {"Shrink", {shrunk}},
      {"a match that ends just short of 32 KiB", {endingInAMatch("m", 32760)}},
      {"a match that ends just past 32 KiB", {endingInAMatch("m", 32868)}},
  };
  for (const Case& c : cases) {
    for (bool testOnly : {false, true}) {
      std::vector<ZipEntryLayout> entries = c.before;
      entries.push_back(reacher);
      testing::WriteBytes(archive(), BuildZip(entries).bytes);
      int writes = 0;
      os::host::SetWriteCapHandler([&](unsigned n) { return writes++ == 0 && n > c.writeCap ? c.writeCap : n; });
      std::vector<int> outcomes;
      ExtractAllReport report;
      report.OnEntry = [](void* context, const ZipDirEntry&, int outcome) {
        static_cast<std::vector<int>*>(context)->push_back(outcome);
      };
      report.context = &outcomes;
      ExtractAllWithReport(archive().c_str(), dest().c_str(), testOnly, &report);
      os::host::SetWriteCapHandler(nullptr);
      ASSERT_EQ(outcomes.size(), entries.size()) << c.what;
      if (!c.before.empty() && !testOnly) {
        EXPECT_EQ(outcomes[outcomes.size() - 2], c.lastBefore) << c.what;
      }
      EXPECT_EQ(outcomes.back(), kExtractOk) << c.what << (testOnly ? ", testing" : "");
      if (!testOnly) {
        EXPECT_EQ(testing::ReadBytes(dest() + "/reacher"), reacher.content) << c.what;
      }
    }
  }
}

// An entry whose output is the archive itself (by its own name, or through a link standing in the
// destination) truncates and rewrites it while the run goes on reading it. The entries behind
// must then read what the archive has become, not bytes read from it before: the next one finds
// no local header where the directory (read before) places it, and the run stops there.
TEST_F(ExtractAllTest, AnOutputThatReplacesTheArchiveIsWhatTheNextEntryReads) {
  struct Case {
    const char* what;
    const char* entry;  // the name that reaches the archive
    bool intoArchiveFolder;
    const char* hardLink;
    const char* softLink;
  };
  const Case cases[] = {
      {"its own name", "a.zip", true, nullptr, nullptr},
      {"a hard link", "hard.zip", false, "hard.zip", nullptr},
      {"a symbolic link", "soft.zip", false, nullptr, "soft.zip"},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    const std::string zip = scratch / "a.zip";
    const std::string to = c.intoArchiveFolder ? scratch.path() : scratch / "dest";
    // The padding behind makes a read of the archive before the replacement hold all that a local
    // header's read needs.
    testing::WriteBytes(zip, BuildZip({Entry("first.txt", "first"), Entry(c.entry, "overwritten"),
                                       Entry("after.txt", "after"), Entry("padding", std::string(20000, 'p'))})
                                 .bytes);
    testing::MakeFolder(to);
    if (c.hardLink) {
      ASSERT_EQ(link(zip.c_str(), (to + "/" + c.hardLink).c_str()), 0);
    }
    if (c.softLink) {
      ASSERT_EQ(symlink(zip.c_str(), (to + "/" + c.softLink).c_str()), 0);
    }
    std::vector<int> outcomes;
    ExtractAllReport report;
    report.OnEntry = [](void* context, const ZipDirEntry&, int outcome) {
      static_cast<std::vector<int>*>(context)->push_back(outcome);
    };
    report.context = &outcomes;
    ui.boxes.clear();
    ExtractAllWithReport(zip.c_str(), to.c_str(), false, &report);
    EXPECT_EQ(outcomes, (std::vector<int>{kExtractOk, kExtractOk, kExtractBadData})) << c.what;
    EXPECT_EQ(ui.boxes, (Texts{"Error in Zip file structure!", "Unzipping aborted!"})) << c.what;
    EXPECT_EQ(testing::FileBytes(zip), "overwritten") << c.what;
    EXPECT_TRUE(testing::FileExists(to + "/first.txt")) << c.what;
    EXPECT_FALSE(testing::AnythingAt(to + "/after.txt")) << c.what;
  }
}

}  // namespace
}  // namespace morvik
