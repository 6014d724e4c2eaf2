// The archive check: every archive the stub could not install is refused before anything is
// written, with a message that names the reason; archives it can install pass.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "archive_check.h"
#include "tests/support/fixture_archives.h"
#include "tests/support/pack_test_files.h"
#include "tests/support/sample_data.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"

namespace morvik::pack {
namespace {

using testing::BuildZip;
using testing::Bytes;
using testing::BytesOf;
using testing::ScratchFolder;
using testing::WriteBytes;
using testing::ZipArchiveLayout;
using testing::ZipEntryLayout;

// Puts a newline behind each line, so a test can search the whole list with one find and print it
// on failure. An empty list gives an empty string, in which no reason is ever found.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// googletest builds a new fixture object for each test, so each test gets its own scratch folder,
// while the calls within one test share it.
class PackCheck : public ::testing::Test {
 protected:
  // Writes the bytes to a.zip in the scratch folder and runs the check on that file. Repeated
  // calls in one test reuse the same path, so a result describes the archive of its own call.
  // Unless a test names another setup program, the archive needs a SETUP.EXE, or the check reports
  // one more problem.
  ArchiveCheckResult Check(const Bytes& archive, const std::string& setup = "SETUP.EXE",
                           const std::string& installDir = "") {
    WriteBytes(dir / "a.zip", archive);
    ArchiveCheckInput in;
    in.zipPath = dir / "a.zip";
    in.installerName = "Setup-App.exe";
    in.installDir = installDir;
    in.setupProgram = setup;
    return CheckArchive(in);
  }
  // Takes a path relative to the fixtures folder and checks that file in place. Unlike Check it
  // sets neither installDir nor setupProgram, so both keep the defaults of ArchiveCheckInput.
  ArchiveCheckResult CheckFixture(const std::string& relative) {
    ArchiveCheckInput in;
    in.zipPath = std::string(MORVIK_FIXTURES_DIR) + "/" + relative;
    in.installerName = "Setup-App.exe";
    return CheckArchive(in);
  }
  ScratchFolder dir;
};

// The name matches the default setup argument of Check, so an archive holding this entry has no
// missing setup program to report. Its 9-character name and 16 bytes of content also enter the
// offset sum in EntriesTheStubCannotExtractAreRefused, so a change here must be carried over
// there.
ZipEntryLayout SetupEntry() { return ZipEntryLayout("SETUP.EXE", BytesOf("MZ setup program")); }

// Takes the entry by value and returns the changed copy, so it can wrap a temporary inside a table
// row.
ZipEntryLayout With(ZipEntryLayout e, uint16_t method, uint16_t flags = 0) {
  e.method = method;
  e.flags = flags;
  return e;
}

TEST_F(PackCheck, ArchiveTheStubCanInstallPasses) {
  ZipEntryLayout folder("docs/", {});
  // 0x10 is the MS-DOS directory attribute; this folder is marked both by it and by the trailing
  // slash of its name.
  folder.externalAttributes = 0x10;
  const ArchiveCheckResult r =
      Check(BuildZip({SetupEntry(), folder, ZipEntryLayout("docs/readme.txt", BytesOf("read me")),
                      ZipEntryLayout("bin/tool.dll", Bytes(300, 7))})
                .bytes);
  EXPECT_TRUE(r.problems.empty()) << Joined(r.problems);
  EXPECT_TRUE(r.warnings.empty()) << Joined(r.warnings);
  ASSERT_EQ(r.entries.size(), 4u);
  // Entries keep the order of the archive, with the setup program at 0 and the folder at 1. Names
  // are reported with backslashes, although the archive stores forward slashes.
  EXPECT_EQ(r.entries[2].name, "docs\\readme.txt");
  EXPECT_TRUE(r.entries[1].directory);
}

TEST_F(PackCheck, SetupProgramIsFoundIgnoringLetterCaseAndSeparatorButNotAsAFolder) {
  // The folder SETUP.EXE/ is there on purpose: it matches the name asked for in the last check,
  // which must still fail because a folder cannot be run.
  const Bytes archive =
      BuildZip({ZipEntryLayout("bin/Setup.exe", BytesOf("MZ")), ZipEntryLayout("SETUP.EXE/", {})}).bytes;
  EXPECT_TRUE(Check(archive, "BIN\\SETUP.EXE").problems.empty());
  EXPECT_TRUE(Check(archive, "bin/setup.exe").problems.empty());
  const ArchiveCheckResult missing = Check(archive, "SETUP.EXE");
  // Exactly one problem is expected, so neither the folder nor bin/Setup.exe may draw a complaint
  // of its own.
  ASSERT_EQ(missing.problems.size(), 1u) << Joined(missing.problems);
  EXPECT_NE(missing.problems[0].find("\"SETUP.EXE\" is not a file in the archive"), std::string::npos);
}

TEST_F(PackCheck, EntriesTheStubCannotExtractAreRefused) {
  Bytes corrupt = BuildZip({SetupEntry(), ZipEntryLayout("data.bin", Bytes(100, 1))}).bytes;
  // The sum skips SETUP.EXE's local header (30), name (9) and data (16), then data.bin's header
  // (30) and name (8). That puts data.bin's data at 93, and the flipped byte at 98. Sizes and
  // headers stay intact, so only the CRC can reveal the damage.
  corrupt[30 + 9 + 16 + 30 + 8 + 5] ^= 0xFF;  // one byte of data.bin's data
  Bytes badLocalHeader = BuildZip({SetupEntry()}).bytes;
  // The first local header starts at offset 0, so this breaks the third byte of its PK\3\4
  // signature, while the central directory still lists the entry normally.
  badLocalHeader[2] = 'X';
  // The extension does not help: Windows reserves the device name CON with any extension too.
  ZipEntryLayout unixDevice("CON.txt", BytesOf("x"));
  ZipEntryLayout zip64("big.bin", BytesOf("x"));
  zip64.zip64Sizes = true;
  ZipArchiveLayout zip64End;
  zip64End.zip64EndRecord = true;
  ZipArchiveLayout junkInFront;
  junkInFront.prefix = BytesOf("JUNK");
  // The recorded offsets ignore the four bytes in front, so each of them points four bytes too
  // early in the file.
  junkInFront.offsetsCountPrefix = false;
  ZipArchiveLayout countsMore;
  // The end record claims two entries while the directory holds one, which gives the "1 of the 2"
  // in the expected message.
  countsMore.entryCountAdjust = 1;
  // 194 characters, above the 185 that fit behind the TEMP folder;
  // TargetPathBudgetCountsTheInstallerNameAndTheDestination tests the exact limit.
  const std::string longName = std::string(190, 'n') + ".txt";
  // Each case names its fault for the failure text and gives a piece of the message the check must
  // produce. SetupEntry is in nearly all of the archives, so that the fault under test is not
  // mixed with a missing setup program.
  struct Case {
    const char* fault;
    Bytes archive;
    const char* reason;
  } cases[] = {
      {"encrypted entry", BuildZip({SetupEntry(), With(ZipEntryLayout("s.txt", BytesOf("x")), 0, 1)}).bytes,
       "encrypted"},
      {"method 7", BuildZip({SetupEntry(), With(ZipEntryLayout("t.bin", BytesOf("x")), 7)}).bytes,
       "method 7 is not one"},
      {"method 12", BuildZip({SetupEntry(), With(ZipEntryLayout("b.bin", BytesOf("x")), 12)}).bytes,
       "method 12 is not one"},
      {"parent folder name", BuildZip({SetupEntry(), ZipEntryLayout("../evil.txt", BytesOf("x"))}).bytes,
       "unsafe name"},
      {"hidden parent", BuildZip({SetupEntry(), ZipEntryLayout("a/. ./../x", BytesOf("x"))}).bytes, "unsafe name"},
      {"absolute name", BuildZip({SetupEntry(), ZipEntryLayout("/windows/x.dll", BytesOf("x"))}).bytes, "unsafe name"},
      {"drive name", BuildZip({SetupEntry(), ZipEntryLayout("C:evil.exe", BytesOf("x"))}).bytes, "unsafe name"},
      {"data stream", BuildZip({SetupEntry(), ZipEntryLayout("a.txt:stream", BytesOf("x"))}).bytes, "unsafe name"},
      {"device name", BuildZip({SetupEntry(), unixDevice}).bytes, "names a Windows device"},
      {"forbidden character", BuildZip({SetupEntry(), ZipEntryLayout("what?.txt", BytesOf("x"))}).bytes,
       "does not allow"},
      {"doubled separator", BuildZip({SetupEntry(), ZipEntryLayout("a//b.txt", BytesOf("x"))}).bytes,
       "empty folder name"},
      {"name too long for TEMP", BuildZip({SetupEntry(), ZipEntryLayout(longName, BytesOf("x"))}).bytes,
       "too long for the stub"},
      {"ZIP64 sizes", BuildZip({SetupEntry(), zip64}).bytes, "ZIP64"},
      {"ZIP64 end record", BuildZip({SetupEntry()}, zip64End).bytes, "ZIP64"},
      {"offsets not adjusted", BuildZip({SetupEntry()}, junkInFront).bytes, "holds no entries"},
      {"damaged data", corrupt, "CRC-32"},
      {"damaged local header", badLocalHeader, "local header is missing"},
      {"directory cut short", BuildZip({SetupEntry()}, countsMore).bytes, "ends after 1 of the 2 entries"},
      {"not a ZIP", BytesOf(std::string(5000, 'x')), "no ZIP end record"},
  };
  for (const Case& c : cases) {
    const ArchiveCheckResult r = Check(c.archive);
    // Only the expected reason has to appear; further problems for the same archive are accepted.
    EXPECT_NE(Joined(r.problems).find(c.reason), std::string::npos)
        << c.fault << ": expected \"" << c.reason << "\" in:\n"
        << Joined(r.problems);
  }
}

TEST_F(PackCheck, TargetPathBudgetCountsTheInstallerNameAndTheDestination) {
  // TEMP budget 64 + "Setup-App" (9) + "\" = 74 characters in front: names up to 185 fit.
  EXPECT_TRUE(
      Check(BuildZip({SetupEntry(), ZipEntryLayout(std::string(185, 'n'), BytesOf("x"))}).bytes).problems.empty());
  // 74 + 185 gives 259 characters, which with the terminating null fills the classic Windows path
  // limit of 260. One more character no longer fits.
  EXPECT_FALSE(
      Check(BuildZip({SetupEntry(), ZipEntryLayout(std::string(186, 'n'), BytesOf("x"))}).bytes).problems.empty());
  // With a destination the direct-extract mode joins that folder to the name; <WINDIR> counts 32.
  const Bytes archive = BuildZip({SetupEntry(), ZipEntryLayout(std::string(180, 'n'), BytesOf("x"))}).bytes;
  // "C:\", 75 letters and "\" make 79 characters, and 79 + 180 is 259, which just fits. The next
  // check adds one letter and reaches 260. The 180-character name passes the TEMP budget in both
  // (74 + 180 = 254), so only the destination decides.
  EXPECT_TRUE(Check(archive, "SETUP.EXE", "C:\\" + std::string(75, 'd') + "\\").problems.empty());
  const ArchiveCheckResult deep = Check(archive, "SETUP.EXE", "C:\\" + std::string(76, 'd') + "\\");
  EXPECT_NE(Joined(deep.problems).find("too long for the destination folder"), std::string::npos);
  // Counted as 32, the placeholder gives 32 + 1 + 47 + 1 + 180 = 261, which is too long. Counted
  // as the 8 characters it is written with, the path would be 237 and pass, so this case shows
  // that the expansion is budgeted, in lower case as well.
  const ArchiveCheckResult windir = Check(archive, "SETUP.EXE", "<windir>\\" + std::string(47, 'd') + "\\");
  EXPECT_NE(Joined(windir.problems).find("too long for the destination folder"), std::string::npos);
}

TEST_F(PackCheck, NamesTheStubMayReadDifferentlyDrawWarningsNotRefusals) {
  ZipArchiveLayout countsLess;
  // The end record says four entries where the directory holds five. Too low a count only draws a
  // warning, whereas too high a count is refused in EntriesTheStubCannotExtractAreRefused.
  countsLess.entryCountAdjust = -1;
  const ArchiveCheckResult r =
      Check(BuildZip({SetupEntry(), ZipEntryLayout("caf\xC3\xA9.txt", BytesOf("x")),
                      ZipEntryLayout("Readme.TXT", BytesOf("1")), ZipEntryLayout("README.txt", BytesOf("2")),
                      ZipEntryLayout("notes./a.txt", BytesOf("3"))},
                     countsLess)
                .bytes);
  // An empty problem list matters as much as the warnings below: none of these names may block the
  // packing.
  EXPECT_TRUE(r.problems.empty()) << Joined(r.problems);
  const std::string warnings = Joined(r.warnings);
  EXPECT_NE(warnings.find("not plain ASCII"), std::string::npos) << warnings;
  // The warning names the earlier of the two entries, which differ only in letter case and so
  // collide on Windows.
  EXPECT_NE(warnings.find("same name as \"Readme.TXT\""), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("drops the dots"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("progress will read wrong"), std::string::npos) << warnings;
}

// What the check reads from the raw end record (other disks, bytes behind it) comes from the
// record the stub's own search takes, also when it lies farther from the end of the file than a
// comment could reach.
TEST_F(PackCheck, EndRecordFactsComeFromTheRecordTheStubTakes) {
  // The end record without a comment is 22 bytes long and holds its disk number at offset 4, so
  // the field starts 18 bytes before the end of the archive.
  constexpr size_t kEndRecordDisk = 22 - 4;  // counted back from the record's end: "this disk"
  // A comment is at most 65535 bytes, so 100 bytes of junk leave the record within a comment's
  // reach and 70000 put it beyond.
  for (const size_t junk : {size_t{100}, size_t{70000}}) {
    for (const bool spanned : {false, true}) {
      SCOPED_TRACE(std::to_string(junk) + (spanned ? " bytes behind a spanned archive" : " bytes behind"));
      Bytes archive = BuildZip({SetupEntry()}).bytes;
      // This has to come before the junk is appended, because the position is counted from the end
      // of the archive. Writing 1 to the low byte makes this disk number 1 instead of 0.
      if (spanned) archive[archive.size() - kEndRecordDisk] = 1;
      archive.insert(archive.end(), junk, 'j');
      const ArchiveCheckResult r = Check(archive);
      EXPECT_EQ(r.trailingBytes, junk);
      // Compares two truth values, so the message must appear for the spanned archive and must be
      // absent for the other one.
      EXPECT_EQ(Joined(r.problems).find("spans several disks") != std::string::npos, spanned) << Joined(r.problems);
    }
  }
}

// One name per method for every listing, with the Reduce variants told apart by their factor.
TEST(PackMethodLabel, NamesEachMethodTheEngineKnowsAndNumbersTheRest) {
  // Reduce with factor n is method n + 1, so methods 2 and 5 are the ends of the range, labelled
  // Reduced1 and Reduced4. Methods 7 and 9 lie next to known ones and must fall back to their
  // number.
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "Stored"},   {1, "Shrunk"},   {2, "Reduced1"}, {5, "Reduced4"},   {6, "Imploded"},
      {7, "method 7"}, {8, "Deflated"}, {9, "method 9"}, {99, "method 99"},
  };
  for (const auto& [method, label] : cases) EXPECT_EQ(MethodLabel(method), label) << method;
}

TEST_F(PackCheck, ArchivesFromOtherToolsAreJudgedByWhatTheStubCanDo) {
  MORVIK_REQUIRE_FIXTURE_CORPUS();
  // Every archive of the unsupported set is refused.
  const std::string unsupported = std::string(MORVIK_FIXTURES_DIR) + "/unsupported";
  DIR* d = opendir(unsupported.c_str());
  // ASSERT leaves the test here when the folder cannot be opened, so readdir and closedir never
  // get a null pointer.
  ASSERT_NE(d, nullptr) << unsupported;
  int seen = 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The length test comes first because size() - 4 would wrap around for a shorter name and make
    // substr throw. The suffix test also drops the "." and ".." entries.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".zip") continue;
    ++seen;
    EXPECT_FALSE(CheckFixture("unsupported/" + name).problems.empty()) << name << " was not refused";
  }
  closedir(d);
  // Without this an empty folder would pass, since the loop would have checked nothing.
  EXPECT_GT(seen, 0);
  // Stored and Deflated archives with data descriptors, comments and a directory larger than the
  // reader's window pass.
  for (const char* good : {"legacy/cc-bla-jar-dd.zip", "legacy/la-stored-and-deflate-dd.zip",
                           "legacy/deb-wagon-http-shaded-cd133919.zip", "legacy/la-comment-1717.zip"}) {
    const ArchiveCheckResult r = CheckFixture(good);
    EXPECT_TRUE(r.problems.empty()) << good << ":\n" << Joined(r.problems);
    EXPECT_FALSE(r.entries.empty()) << good;
  }
  // The exact count shows that the whole directory was read and not just the part that fits the
  // window.
  EXPECT_EQ(CheckFixture("legacy/deb-wagon-http-shaded-cd133919.zip").entries.size(), 1056u);
  // Bytes in front with offsets not adjusted: the stub would find no local headers.
  EXPECT_FALSE(CheckFixture("legacy/lz-junk-at-start.zip").problems.empty());
  EXPECT_FALSE(CheckFixture("legacy/hw-empty-archive.zip").problems.empty());
}

// The check decodes with the stub's own extractor, so it reads data descriptors as the stub does:
// with or without their signature, behind sizes in the local header or deferred ones.
TEST_F(PackCheck, DataDescriptorsWithOrWithoutTheirSignaturePass) {
  // The first element is the setup program that Check looks for by default; the loops append the
  // combinations behind it.
  std::vector<testing::ZipEntryLayout> entries(1);
  entries[0].name = "SETUP.EXE";
  entries[0].content = BytesOf("MZ setup");
  for (uint16_t method : {0, 8}) {
    for (bool signature : {true, false}) {
      for (bool localSizes : {true, false}) {
        testing::ZipEntryLayout e;
        e.name = "m" + std::to_string(method) + (signature ? "-signed" : "-unsigned") + (localSizes ? "-sizes" : "");
        // The second argument takes eight different values, 0 to 6 for method 0 and 8 to 14 for
        // method 8, in steps of 2.
        e.content = testing::PatternBytes(30000, method + signature * 2u + localSizes * 4u);
        e.method = method;
        e.dataDescriptor = true;
        e.descriptorSignature = signature;
        e.localSizesWithDescriptor = localSizes;
        entries.push_back(e);
      }
    }
  }
  const ArchiveCheckResult r = Check(testing::BuildZip(entries).bytes);
  EXPECT_TRUE(r.problems.empty()) << Joined(r.problems);
  // Two methods, two signature choices and two size choices make eight entries, plus the setup
  // program.
  EXPECT_EQ(r.entries.size(), 9u);
}

// Where the (last) local header of the entry named `name` starts, and its central header.
size_t LocalHeaderOf(const Bytes& zip, const std::string& name) {
  // Scans backwards from the last position where a 30-byte header and the name still fit, so zip
  // must be at least that long or the subtraction wraps. Only the first name.size() bytes of the
  // stored name are compared, so a longer name that begins the same way matches too; the names in
  // a test archive must allow for that.
  for (size_t p = zip.size() - 30 - name.size() + 1; p-- > 0;) {
    if (zip[p] == 'P' && zip[p + 1] == 'K' && zip[p + 2] == 3 && zip[p + 3] == 4 &&
        std::equal(name.begin(), name.end(), zip.begin() + static_cast<ptrdiff_t>(p + 30)))
      return p;
  }
  // Throwing makes the test fail at once, where a made-up offset would let it patch some unrelated
  // bytes.
  throw std::runtime_error("no local header for " + name);
}
// Works like LocalHeaderOf, with the central signature PK\1\2 and the 46 fixed bytes that precede
// the name there. Taking the last match matters when an entry's data is itself a ZIP: the real
// directory lies behind all data, so its header wins over the nested one.
size_t CentralHeaderOf(const Bytes& zip, const std::string& name) {
  for (size_t p = zip.size() - 46 - name.size() + 1; p-- > 0;) {
    if (zip[p] == 'P' && zip[p + 1] == 'K' && zip[p + 2] == 1 && zip[p + 3] == 2 &&
        std::equal(name.begin(), name.end(), zip.begin() + static_cast<ptrdiff_t>(p + 46)))
      return p;
  }
  throw std::runtime_error("no central header for " + name);
}
// ZIP fields are little-endian, so the low byte goes first: 0x12345678 is written as 78 56 34 12.
// The bytes are overwritten in place, and all four must lie inside the archive.
void Patch32(Bytes* zip, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*zip)[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}
void Patch16(Bytes* zip, size_t at, uint16_t v) {
  (*zip)[at] = static_cast<uint8_t>(v);
  (*zip)[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The stub reads every entry through its local header, directory entries included: what it
// would stop at or skip must be refused here, also where the central directory looks fine.
TEST_F(PackCheck, EveryEntryIsReadThroughItsLocalHeaderAsTheStubReadsIt) {
  ZipEntryLayout slashFolder("docs/", {});
  ZipEntryLayout attributeFolder("assets", {});  // a folder by the MS-DOS attribute alone
  attributeFolder.externalAttributes = 0x10;
  const Bytes good = BuildZip({SetupEntry(), slashFolder, attributeFolder}).bytes;
  // Field 8 is the method, 6 the flags and 0 the signature. The value 0x4B51 is stored as the
  // bytes 51 4B, which turns the leading "PK" into "QK".
  struct Case {
    const char* fault;
    const char* entry;
    size_t field;  // offset in the local header
    uint16_t value;
    const char* reason;
  } cases[] = {
      {"folder entry whose local header says method 12", "docs/", 8, 12, "cannot decode its method"},
      {"folder entry whose local header says encrypted", "docs/", 6, 1, "it is encrypted"},
      {"folder entry with a broken local header", "docs/", 0, 0x4B51, "local header is missing"},
      {"attribute folder whose local header says method 12", "assets", 8, 12, "cannot decode its method"},
      {"attribute folder with a broken local header", "assets", 0, 0x4B51, "local header is missing"},
  };
  // The unpatched archive must pass first; otherwise a reason found below might not come from the
  // patch.
  EXPECT_TRUE(Check(good).problems.empty()) << Joined(Check(good).problems);
  for (const Case& c : cases) {
    Bytes zip = good;
    // Each case patches a fresh copy in one field, and only in the local header, so the central
    // directory keeps describing a good entry.
    Patch16(&zip, LocalHeaderOf(good, c.entry) + c.field, c.value);
    const ArchiveCheckResult r = Check(zip);
    EXPECT_NE(Joined(r.problems).find(c.reason), std::string::npos) << c.fault << ":\n" << Joined(r.problems);
  }
}

TEST_F(PackCheck, LocalHeaderDisagreeingWithTheDirectoryIsRefused) {
  const Bytes good = BuildZip({SetupEntry(), ZipEntryLayout("data.bin", Bytes(300, 'd'))}).bytes;
  const size_t local = LocalHeaderOf(good, "data.bin");
  // The fields are offsets in the local header, and width is the field's size in bytes. The flags
  // case uses bit 1 rather than bit 0, which would mark the entry as encrypted and bring in a
  // different reason.
  struct Case {
    const char* fault;
    size_t field;
    uint32_t value;
    int width;
    const char* reason;
  } cases[] = {
      {"method", 8, 8, 2, "local header says method 8, the central directory 0"},
      {"flags", 6, 0x0002, 2, "local header says flags 0x0002, the central directory 0x0000"},
      {"CRC", 14, 0x12345678, 4, "local header says CRC-32 0x12345678"},
      {"compressed size", 18, 299, 4, "says a compressed size of 299, the central directory 300"},
      {"size", 22, 3000, 4, "says a size of 3000, the central directory 300"},
  };
  for (const Case& c : cases) {
    Bytes zip = good;
    // The width has to match the field: four bytes written at offset 6 would run over the method
    // at offset 8 as well.
    if (c.width == 2) Patch16(&zip, local + c.field, static_cast<uint16_t>(c.value));
    if (c.width == 4) Patch32(&zip, local + c.field, c.value);
    const ArchiveCheckResult r = Check(zip);
    EXPECT_NE(Joined(r.problems).find(c.reason), std::string::npos) << c.fault << ":\n" << Joined(r.problems);
  }
}

// One compressed stream named by many entries: a few kilobytes that expand to gigabytes.
TEST_F(PackCheck, EntriesSharingBytesAreRefused) {
  // Both files have the same content, hence the same sizes and CRC. When b.bin is pointed at
  // a.bin's header, those fields still agree, and the overlap has to be noticed for itself.
  const Bytes good =
      BuildZip({SetupEntry(), ZipEntryLayout("a.bin", Bytes(1000, 'a')), ZipEntryLayout("b.bin", Bytes(1000, 'a'))})
          .bytes;
  Bytes shared = good;  // b.bin's directory entry points at a.bin's local header
  const uint32_t aOffset = static_cast<uint32_t>(LocalHeaderOf(good, "a.bin"));
  // Offset 42 of a central header holds the position of the entry's local header.
  Patch32(&shared, CentralHeaderOf(good, "b.bin") + 42, aOffset);
  const ArchiveCheckResult r = Check(shared);
  EXPECT_NE(Joined(r.problems).find("overlap those of \"a.bin\""), std::string::npos) << Joined(r.problems);
  // A local header inside another entry's data: the stub would find it there too.
  Bytes inner =
      BuildZip({SetupEntry(), ZipEntryLayout("outer.bin", BuildZip({ZipEntryLayout("x", Bytes(50, 'x'))}).bytes),
                ZipEntryLayout("x", Bytes(50, 'x'))})
          .bytes;
  // outer.bin's data begins 30 + 9 bytes behind its local header and is itself a ZIP, so a
  // complete local header for "x" with the same 50 bytes stands right there. CentralHeaderOf finds
  // the outer directory's "x", since that one comes last.
  Patch32(&inner, CentralHeaderOf(inner, "x") + 42, static_cast<uint32_t>(LocalHeaderOf(inner, "outer.bin") + 30 + 9));
  const ArchiveCheckResult nested = Check(inner);
  EXPECT_NE(Joined(nested.problems).find("overlap those of \"outer.bin\""), std::string::npos)
      << Joined(nested.problems);
  // Equal content at separate places is no overlap, so the untouched archive has to pass.
  EXPECT_TRUE(Check(good).problems.empty()) << Joined(Check(good).problems);
}

TEST_F(PackCheck, DataDecodingToADifferentSizeThanDeclaredIsRefused) {
  // Stored 300 bytes; both headers say 10 (more) or 400 (fewer) and the CRC of what is there.
  for (uint32_t declared : {10u, 400u}) {
    Bytes zip = BuildZip({SetupEntry(), ZipEntryLayout("data.bin", Bytes(300, 'd'))}).bytes;
    // The uncompressed size is at 22 in the local header and at 24 in the central one. Both are
    // changed alike, so the headers agree with each other and only decoding the data can show that
    // the size is wrong.
    Patch32(&zip, LocalHeaderOf(zip, "data.bin") + 22, declared);
    Patch32(&zip, CentralHeaderOf(zip, "data.bin") + 24, declared);
    // With 10 declared, decoding runs past the declared size and the message gives no total; with
    // 400 it ends early and the true 300 can be named.
    const std::string expected = declared < 300 ? "decodes to more than its declared size of 10 bytes"
                                                : "decodes to 300 bytes, the central directory declares 400";
    const ArchiveCheckResult r = Check(zip);
    EXPECT_NE(Joined(r.problems).find(expected), std::string::npos) << Joined(r.problems);
  }
}

TEST_F(PackCheck, WindowsDeviceNamesAreRefusedAsTheStubSkipsThem) {
  // In Latin-1 the bytes B9, B2 and B3 are the superscript digits 1, 2 and 3, which Windows
  // accepts in COM and LPT names. The list also covers lower case, extensions and a device name
  // used as a folder in the middle of a path.
  for (const char* name :
       {"COM\xB9", "lpt\xB2.txt", "dir/com\xB3.log", "CONIN$", "conout$.txt", "a/CLOCK$/b.txt", "NUL.txt", "Com9"}) {
    const ArchiveCheckResult r = Check(BuildZip({SetupEntry(), ZipEntryLayout(name, BytesOf("x"))}).bytes);
    EXPECT_NE(Joined(r.problems).find("names a Windows device"), std::string::npos) << name << Joined(r.problems);
  }
  // B4 is an acute accent and not a digit, so this name is an ordinary file and guards against
  // matching COM with just any byte behind it.
  EXPECT_TRUE(Check(BuildZip({SetupEntry(), ZipEntryLayout("COM\xB4.txt", BytesOf("x"))}).bytes).problems.empty());
}

}  // namespace
}  // namespace morvik::pack
