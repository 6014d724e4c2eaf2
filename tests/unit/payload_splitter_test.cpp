// SplitPayload over the host OS layer: what is skipped and copied for each offset, the copy loop's
// edges, and every failure that must end the run through the fatal-error report.
#include "driver/payload_splitter.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "os/host/host_hooks.h"
#include "os/system.h"
#include "tests/support/sample_data.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/signed_image.h"
#include "tests/support/test_files.h"

namespace morvik {
namespace {

using testing::AnythingAt;
using testing::Bytes;
using testing::PatternBytes;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::StubPath;
using testing::WriteBytes;

// Runs the split on real files in a scratch folder and compares uztemp.zip with the bytes that
// should have been copied. The offset arrives as a text field holding a one-based position, so the
// copy starts one byte earlier than the number says, and it ends at the end of the file or at the
// certificate table of a signed installer. The steps run in a fixed order that the failure tests
// rely on: open the source, convert the field, skip, create the target, copy. A failure surfaces
// as a FatalError, whose kind and message show which step stopped.
struct SplitCase {
  const char* name;
  size_t sourceSize;
  const char* field;
  size_t skipped;  // bytes of the source that must not reach uztemp.zip
};

// Found by googletest through the argument's type; without it, failure output would show the raw
// bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitPayloadCopyTest : public ::testing::TestWithParam<SplitCase> {};

// Field n skips n - 1 bytes, nothing for values of 1 or less, and at most the whole source:
// "005001" on 5000 bytes leaves an empty target, and so does "009999".
TEST_P(SplitPayloadCopyTest, TargetHoldsEverythingFromTheOffsetOn) {
  const SplitCase& c = GetParam();
  ScratchFolder folder;
  const Bytes source = PatternBytes(c.sourceSize);
  WriteBytes(folder / "Package.exe", source);
  SplitPayloadAt(folder.StubFolder(), StubPath(folder / "Package.exe"), c.field);
  const Bytes expected(source.begin() + static_cast<long>(c.skipped), source.end());
  const Bytes target = ReadBytes(folder / "uztemp.zip");
  EXPECT_EQ(target.size(), expected.size());
  EXPECT_TRUE(target == expected) << "content differs";
  // The split needs write access to its source, as the read-only case further down shows, so it is
  // worth checking that nothing was written there.
  EXPECT_TRUE(ReadBytes(folder / "Package.exe") == source) << "source changed";
}

// The copy block is 10000 bytes, and the remainders are chosen around it: 10123 - 123 is exactly
// one block, 30100 - 100 three, 20101 - 100 two and one byte, 20099 - 100 one byte short of two.
// Full blocks at the end test that the loop stops without a short read to tell it so.
INSTANTIATE_TEST_SUITE_P(Offsets, SplitPayloadCopyTest,
                         ::testing::Values(SplitCase{"OneSkipsNothing", 5000, "000001", 0},
                                           SplitCase{"ZeroSkipsNothing", 5000, "000000", 0},
                                           SplitCase{"NegativeSkipsNothing", 5000, "-00005", 0},
                                           SplitCase{"BlankPaddedNumber", 5000, "    11", 10},
                                           SplitCase{"TwoSkipsOneByte", 5000, "000002", 1},
                                           SplitCase{"ExactlyAtTheEndGivesEmptyFile", 5000, "005001", 5000},
                                           SplitCase{"OneBeforeTheEnd", 5000, "005000", 4999},
                                           SplitCase{"BeyondTheEndGivesEmptyFile", 5000, "009999", 5000},
                                           SplitCase{"EmptySource", 0, "000001", 0},
                                           SplitCase{"RemainderOneCopyBlock", 10123, "000124", 123},
                                           SplitCase{"RemainderThreeCopyBlocks", 30100, "000101", 100},
                                           SplitCase{"RemainderOneByteOverABlock", 20101, "000101", 100},
                                           SplitCase{"RemainderOneByteUnderABlock", 20099, "000101", 100},
                                           SplitCase{"SkipLongerThanACopyBlock", 123456, "023457", 23456},
                                           SplitCase{"SizeOfAReleasedStub", 493608 + 70001, "493609", 493608}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SplitPayloadTest, BytesBehindTheArchiveAreCopiedToo) {
  ScratchFolder folder;
  const Bytes stub = PatternBytes(3000, 7);
  // An archive-like middle (end record included) and junk appended after it.
  Bytes archive = PatternBytes(777, 8);
  // The split does not search for the end of the zip, so a complete end record in the middle must
  // not stop the copy.
  const uint8_t endRecord[] = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  archive.insert(archive.end(), endRecord, endRecord + sizeof endRecord);
  const Bytes junk = PatternBytes(4321, 9);
  Bytes file = stub;
  file.insert(file.end(), archive.begin(), archive.end());
  file.insert(file.end(), junk.begin(), junk.end());
  WriteBytes(folder / "s.exe", file);

  // The stub is 3000 bytes long, so the archive starts at one-based position 3001.
  SplitPayloadAt(folder.StubFolder(), StubPath(folder / "s.exe"), "003001");
  Bytes expected = archive;
  expected.insert(expected.end(), junk.begin(), junk.end());
  EXPECT_TRUE(ReadBytes(folder / "uztemp.zip") == expected);
}

// A signed installer: the archive ends where the certificate table begins. Whatever someone adds
// inside the table (growing it) or behind it is outside the signature and must never reach
// uztemp.zip; a table in front of the archive (a stub signed before packing) bounds nothing.
TEST(SplitPayloadTest, SignedInstallerSplitsOnlyTheBytesInFrontOfItsCertificateTable) {
  ScratchFolder folder;
  Bytes stub = PatternBytes(3000, 7);
  testing::WritePeHeaders(&stub);
  const Bytes archive = PatternBytes(25013, 8);  // longer than two copy blocks, not a multiple of 8
  Bytes installer = stub;
  installer.insert(installer.end(), archive.begin(), archive.end());
  Bytes signedInstaller = installer;
  // The returned value is the table's offset in the file, which is also where the split has to
  // stop.
  const uint32_t table = testing::AppendCertificateTable(&signedInstaller, testing::FakeSignatureBlob());
  // Stub and archive make 28013 bytes, so the table begins at 28016 and three zero bytes lie in
  // front of it. They come before the table and are therefore copied along with the archive.
  const Bytes padding(table - installer.size(), 0);  // the signing tool's alignment to 8 bytes
  Bytes expected = archive;
  expected.insert(expected.end(), padding.begin(), padding.end());

  Bytes grown = signedInstaller;
  testing::GrowCertificateTable(&grown, PatternBytes(5000, 9));
  Bytes appended = signedInstaller;
  const Bytes junk = PatternBytes(4321, 10);
  appended.insert(appended.end(), junk.begin(), junk.end());

  struct Case {
    const char* name;
    // A reference, not a copy: the three images must outlive the array, as the locals above do.
    const Bytes& file;
  } cases[] = {{"signed", signedInstaller}, {"table grown", grown}, {"bytes behind the table", appended}};
  // The three files differ in what follows the start of the table, so all of them must give the
  // same target. Each round also overwrites the target of the round before.
  for (const Case& c : cases) {
    WriteBytes(folder / "s.exe", c.file);
    SplitPayloadAt(folder.StubFolder(), StubPath(folder / "s.exe"), "003001");
    EXPECT_TRUE(ReadBytes(folder / "uztemp.zip") == expected) << c.name;
  }

  // Unsigned: to the end of the file, as always.
  WriteBytes(folder / "s.exe", installer);
  SplitPayloadAt(folder.StubFolder(), StubPath(folder / "s.exe"), "003001");
  EXPECT_TRUE(ReadBytes(folder / "uztemp.zip") == archive);

  // The stub's own signature, in front of the archive: ignored.
  Bytes signedStub = stub;
  // This time the table belongs to the stub alone, and the archive is appended behind it.
  const uint32_t stubTable = testing::AppendCertificateTable(&signedStub, testing::FakeSignatureBlob(100));
  const size_t archiveStart = signedStub.size();
  signedStub.insert(signedStub.end(), archive.begin(), archive.end());
  // The case means something only if the table really lies in front of the archive.
  ASSERT_LT(stubTable, archiveStart);
  WriteBytes(folder / "s.exe", signedStub);
  char field[16];
  // The archive's start depends on the size of the signature, so the field is worked out here: one
  // more than the zero-based offset, padded with zeros to six digits like the fixed ones.
  snprintf(field, sizeof field, "%06zu", archiveStart + 1);
  SplitPayloadAt(folder.StubFolder(), StubPath(folder / "s.exe"), field);
  EXPECT_TRUE(ReadBytes(folder / "uztemp.zip") == archive);
}

// Field 901 leaves the last 100 of 1000 bytes. If the old target were not cut to nothing first,
// its size would stay at 50000.
TEST(SplitPayloadTest, ReplacesALongerExistingTarget) {
  ScratchFolder folder;
  WriteBytes(folder / "uztemp.zip", PatternBytes(50000, 3));
  WriteBytes(folder / "s.exe", PatternBytes(1000, 4));
  SplitPayloadAt(folder.StubFolder(), StubPath(folder / "s.exe"), "000901");
  EXPECT_EQ(ReadBytes(folder / "uztemp.zip").size(), 100u);
}

TEST(SplitPayloadTest, UsesThisImagesOffsetField) {
  ScratchFolder folder;
  const Bytes source = PatternBytes(493608 + 1234, 5);
  WriteBytes(folder / "s.exe", source);
  // No field is passed, so the one built into this image applies: 493609 skips 493608 bytes and
  // leaves the last 1234.
  SplitPayload(folder.StubFolder(), StubPath(folder / "s.exe"));  // field as built: "493609"
  EXPECT_TRUE(ReadBytes(folder / "uztemp.zip") == Bytes(source.begin() + 493608, source.end()));
}

// Hands the error back to the test for checking. If the split succeeds, the failure is recorded
// and a blank error returned, so the caller's own checks can still run.
FatalError SplitExpectingFatal(const ScratchFolder& folder, const Text& source, const Text& field) {
  try {
    SplitPayloadAt(folder.StubFolder(), source, field);
  } catch (const FatalError& e) {
    return e;
  }
  ADD_FAILURE() << "the split did not end through the fatal-error report";
  return FatalError{};
}

TEST(SplitPayloadFailureTest, MissingSourceStopsBeforeTheTargetExists) {
  ScratchFolder folder;
  const FatalError e = SplitExpectingFatal(folder, StubPath(folder / "missing.exe"), "000001");
  EXPECT_EQ(e.kind, "EInOutError");
  EXPECT_EQ(e.message, "File not found");
  // The report puts the message on a line of its own and adds a full stop, which the message field
  // does not have.
  EXPECT_NE(std::string(e.report.c_str()).find(".\r\nFile not found.\r\n"), std::string::npos);
  // The source is opened before the target is created, so a missing source leaves no empty
  // uztemp.zip behind.
  EXPECT_FALSE(AnythingAt(folder / "uztemp.zip"));
}

TEST(SplitPayloadFailureTest, SourceThatCannotBeOpenedForWritingStopsBeforeTheTarget) {
  ScratchFolder folder;
  // A folder cannot be opened for writing even by root, so this half of the test works for any
  // user.
  mkdir((folder / "a-folder.exe").c_str(), 0755);  // refused like a read-only file
  const FatalError e = SplitExpectingFatal(folder, StubPath(folder / "a-folder.exe"), "000001");
  EXPECT_EQ(e.kind, "EInOutError");
  EXPECT_EQ(e.message, "File access denied");
  EXPECT_FALSE(AnythingAt(folder / "uztemp.zip"));

  if (geteuid() != 0) {  // root may write to a read-only file
    WriteBytes(folder / "ro.exe", PatternBytes(10));
    chmod((folder / "ro.exe").c_str(), 0444);
    EXPECT_EQ(SplitExpectingFatal(folder, StubPath(folder / "ro.exe"), "000001").message, "File access denied");
    EXPECT_FALSE(AnythingAt(folder / "uztemp.zip"));
  }
}

TEST(SplitPayloadFailureTest, MissingTargetFolderStopsAfterTheSkip) {
  ScratchFolder folder;
  WriteBytes(folder / "s.exe", PatternBytes(100));
  FatalError e;
  try {
    // Called directly because SplitExpectingFatal always takes the scratch folder itself as the
    // target. The source exists here, so the error can only come from creating uztemp.zip, and its
    // message differs from the one for a missing source.
    SplitPayloadAt(StubPath(folder / "no-such-folder/"), StubPath(folder / "s.exe"), "000001");
    ADD_FAILURE() << "no fatal report";
  } catch (const FatalError& caught) {
    e = caught;
  }
  EXPECT_EQ(e.kind, "EInOutError");
  EXPECT_EQ(e.message, "Invalid filename");
}

TEST(SplitPayloadFailureTest, UnconvertibleFieldStopsWithSourceOpenAndNoTarget) {
  ScratchFolder folder;
  WriteBytes(folder / "s.exe", PatternBytes(100));
  // Blanks are accepted in front of a number, as "    11" shows above, but not behind it, and a
  // field of blanks alone is no number.
  for (const char* field : {"49360 ", "4936x9", "      "}) {
    const FatalError e = SplitExpectingFatal(folder, StubPath(folder / "s.exe"), field);
    EXPECT_EQ(e.kind, "EConvertError");
    // The message quotes the field as it came, blanks included.
    EXPECT_EQ(e.message, Text("'") + field + "' is not a valid integer value");
    EXPECT_FALSE(AnythingAt(folder / "uztemp.zip"));
  }
  // The source is opened first: a missing one reports the file error, not the field.
  EXPECT_EQ(SplitExpectingFatal(folder, StubPath(folder / "gone.exe"), "49360 ").kind, "EInOutError");
}

TEST(SplitPayloadFailureTest, FailedWriteReportsTheSystemError) {
  ScratchFolder folder;
  WriteBytes(folder / "s.exe", PatternBytes(100));
  // On Linux every write to /dev/full fails for lack of space. The link carries the target's name,
  // so the split opens that device without noticing.
  ASSERT_EQ(symlink("/dev/full", (folder / "uztemp.zip").c_str()), 0);
  const FatalError e = SplitExpectingFatal(folder, StubPath(folder / "s.exe"), "000001");
  EXPECT_EQ(e.kind, "EInOutError");
  EXPECT_EQ(e.message, "I/O error 112");  // ERROR_DISK_FULL
}

TEST(SplitPayloadFailureTest, ShortWriteIsNotTakenForTheEndOfTheCopy) {
  ScratchFolder folder;
  WriteBytes(folder / "s.exe", PatternBytes(25000));
  // Takes the handler away again when the scope ends, however it ends, so that the cap cannot
  // reach the tests that follow.
  struct WriteCap {
    WriteCap() {
      // A full block of 10000 bytes is asked for and 4096 are written. The write itself reports no
      // error, so only comparing the two counts can reveal the loss.
      os::host::SetWriteCapHandler([](unsigned n) { return n > 4096 ? 4096u : n; });
    }
    ~WriteCap() { os::host::SetWriteCapHandler(nullptr); }
  };
  FatalError e;
  {
    WriteCap cap;
    e = SplitExpectingFatal(folder, StubPath(folder / "s.exe"), "000001");
  }
  EXPECT_EQ(e.kind, "EInOutError");
  // A short write has no system error code to show, hence a message of its own instead of the
  // numbered one for a write that fails outright.
  EXPECT_EQ(e.message, "Disk full");
}

}  // namespace
}  // namespace morvik
