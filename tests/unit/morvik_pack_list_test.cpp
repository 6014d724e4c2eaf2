// --list reads back what the packer wrote: the same three fields and the same archive, found in
// a packaged installer whose fields no longer hold their contents as built.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include "installer_listing.h"
#include "pack_error.h"
#include "stub_fields_patch.h"
#include "tests/support/pack_test_files.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/signed_image.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"

namespace morvik::pack {
namespace {

using testing::BuildZip;
using testing::Bytes;
using testing::BytesOf;
using testing::MakeFakeStub;
using testing::ReadBytes;
using testing::RunPackTool;
using testing::ScratchFolder;
using testing::ToolRun;
using testing::WriteBytes;
using testing::ZipArchiveLayout;
using testing::ZipEntryLayout;

class PackList : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir / "stub.exe", MakeFakeStub());
    WriteBytes(dir / "app.zip",
               BuildZip({ZipEntryLayout("SETUP.EXE", BytesOf("MZ setup")), ZipEntryLayout("bin/run.exe", BytesOf("MZ")),
                         ZipEntryLayout("docs/readme.txt", Bytes(5000, 'r'))})
                   .bytes);
  }
  ToolRun Pack(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--stub", dir / "stub.exe", "--zip", dir / "app.zip", "-o", dir / "Setup.exe"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPackTool(args);
  }
  ScratchFolder dir;
};

TEST_F(PackList, FieldsReadBackAsWrittenForEveryOptionMix) {
  struct Case {
    std::vector<std::string> options;
    std::string setupField;  // trimmed
    std::string installDir;  // trimmed
    std::string listedProgram;
  } cases[] = {
      {{}, "SETUP.EXE", "", "\"SETUP.EXE\", after asking"},
      {{"--setup", "bin\\run.exe", "--dest", "C:\\Apps\\Run"}, "bin\\run.exe", "C:\\Apps\\Run\\", "after asking"},
      {{"--no-prompt", "--prefix", "Run it", "--dest", "<WINDIR>\\Temp\\Pkg\\"},
       "Run it|*SETUP.EXE",
       "<WINDIR>\\Temp\\Pkg\\",
       "\"SETUP.EXE\", started without asking"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setupField);
    const ToolRun pack = Pack(c.options);
    ASSERT_EQ(pack.status, 0) << pack.err;
    const InstallerFields f = ReadInstallerFields(dir / "Setup.exe");
    EXPECT_TRUE(f.packaged);
    EXPECT_EQ(f.payloadOffset, "016897");
    EXPECT_EQ(f.archiveStart, 16896u);
    EXPECT_EQ(TrimStubText(f.setupCommand), c.setupField);
    EXPECT_EQ(TrimStubText(f.installDir), c.installDir);
    // They are the very bytes the stub reads: where the fields sit in the stub as built.
    const StubFieldPositions at = LocateStubFields(MakeFakeStub());
    EXPECT_EQ(f.payloadOffsetAt, at.payloadOffset);
    EXPECT_EQ(f.installDirAt, at.installDir);
    EXPECT_EQ(f.setupCommandAt, at.setupCommand);

    const ToolRun list = RunPackTool({"--list", dir / "Setup.exe"});
    EXPECT_EQ(list.status, 0) << list.out << list.err;
    EXPECT_NE(list.out.find(c.listedProgram), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Archive: 3 entries"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("5000        5000"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("docs\\readme.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("The stub can install this archive."), std::string::npos) << list.out;
  }
}

TEST_F(PackList, FolderPackagedInstallerListsItsEntries) {
  mkdir((dir / "app").c_str(), 0755);
  mkdir((dir / "app/lib").c_str(), 0755);
  testing::WriteText(dir / "app/SETUP.EXE", std::string(4000, 's'));
  testing::WriteText(dir / "app/lib/a.dll", "dll");
  const ToolRun pack = RunPackTool({"--stub", dir / "stub.exe", "--folder", dir / "app", "-o", dir / "Setup.exe"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  const ToolRun list = RunPackTool({"--list", dir / "Setup.exe"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Deflated        4000"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("lib\\a.dll"), std::string::npos) << list.out;
  // No temporary archive is left beside the installer.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Setup.exe", "app", "app.zip", "stub.exe"}));
}

TEST_F(PackList, FieldsAreFoundBesideLookalikeTextAndRefusedWhenAbsent) {
  // Another 128-character text run far from the fields must not be taken for one of them.
  Bytes stub = MakeFakeStub(40000);
  const std::string decoy = std::string(127, 'D') + "x";
  memcpy(stub.data() + 100, decoy.data(), 128);
  stub[99] = 0;
  stub[228] = 0;
  WriteBytes(dir / "stub.exe", stub);
  ASSERT_EQ(Pack({"--setup", "bin\\run.exe"}).status, 0);
  const InstallerFields f = ReadInstallerFields(dir / "Setup.exe");
  EXPECT_EQ(TrimStubText(f.setupCommand), "bin\\run.exe");

  // A bare stub is reported as such; a file that is no installer is refused.
  const ToolRun bare = RunPackTool({"--list", dir / "stub.exe"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.out.find("Not packaged"), std::string::npos) << bare.out;
  WriteBytes(dir / "plain.bin", Bytes(3000, 'p'));
  const ToolRun plain = RunPackTool({"--list", dir / "plain.bin"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("not an installer made by morvik-pack"), std::string::npos) << plain.err;
  EXPECT_EQ(RunPackTool({"--list", dir / "missing.exe"}).status, 3);
}

// A signed installer, and the same installer after someone has hidden a second archive with
// another SETUP.EXE in its certificate table or behind it (the signature still verifies). --list
// and morvik-unzip read only the bytes in front of the table, as the stub does, and --list says
// where the archive ends and warns about everything but the signature.
TEST_F(PackList, SignedInstallerIsReadOnlyUpToItsCertificateTable) {
  const Bytes stub = MakeFakeStub();  // PE headers with an empty security directory
  WriteBytes(dir / "stub.exe", stub);
  ASSERT_EQ(Pack({}).status, 0);
  const Bytes unsigned_ = ReadBytes(dir / "Setup.exe");
  const uint64_t archiveStart = stub.size();

  Bytes signedInstaller = unsigned_;
  const uint32_t table = testing::AppendCertificateTable(&signedInstaller, testing::FakeSignatureBlob());
  // The stranger's archive counts its offsets from where the stub's archive starts, so that a
  // split up to the end of the file would find it whole.
  const auto stranger = [&](size_t at) {
    ZipArchiveLayout shifted;
    shifted.prefix = Bytes(at - archiveStart, 0);
    shifted.offsetsCountPrefix = true;
    const Bytes z =
        BuildZip({ZipEntryLayout("SETUP.EXE", BytesOf("MZ evil")), ZipEntryLayout("evil.txt", {})}, shifted).bytes;
    return Bytes(z.begin() + static_cast<ptrdiff_t>(at - archiveStart), z.end());
  };
  Bytes grown = signedInstaller;
  ASSERT_EQ(testing::GrowCertificateTable(&grown, stranger(grown.size())), signedInstaller.size());
  Bytes appended = signedInstaller;
  const Bytes tail = stranger(appended.size());
  appended.insert(appended.end(), tail.begin(), tail.end());

  struct Case {
    const char* name;
    const Bytes& file;
    std::string warning;  // "" none
  } cases[] = {
      {"signed", signedInstaller, ""},
      {"table grown by a second archive", grown,
       "warning: the certificate record at byte " + std::to_string(table) + " holds " +
           std::to_string(grown.size() - signedInstaller.size()) + " bytes behind its signature"},
      {"second archive behind the table", appended,
       "warning: " + std::to_string(tail.size()) + " bytes follow the certificate table"},
  };
  const std::string range = "Archive part:         bytes " + std::to_string(archiveStart) + " to " +
                            std::to_string(table) + " (" + std::to_string(table - archiveStart) +
                            " bytes), up to the certificate table";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / "Signed.exe", c.file);
    const ToolRun list = RunPackTool({"--list", dir / "Signed.exe"});
    EXPECT_EQ(list.status, 0) << list.out << list.err;
    EXPECT_NE(list.out.find(range), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("docs\\readme.txt"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("evil.txt"), std::string::npos) << list.out;
    if (!c.warning.empty()) {
      EXPECT_NE(list.out.find(c.warning), std::string::npos) << list.out;
    } else {
      EXPECT_EQ(list.out.find("warning"), std::string::npos) << list.out;
    }
    const ToolRun unzip = testing::RunProgram({MORVIK_BINARY_DIR "/bin/morvik-unzip", "list", dir / "Signed.exe"});
    EXPECT_EQ(unzip.status, 0) << unzip.err;
    EXPECT_NE(unzip.out.find("docs/readme.txt"), std::string::npos) << unzip.out;
    EXPECT_EQ(unzip.out.find("evil.txt"), std::string::npos) << unzip.out;
    EXPECT_NE(unzip.err.find("ends at byte " + std::to_string(table)), std::string::npos) << unzip.err;
  }

  // Unsigned, a second archive appended: the stub reads to the end of the file, and --list says so.
  Bytes unsignedAppended = unsigned_;
  const Bytes more = stranger(unsignedAppended.size());
  unsignedAppended.insert(unsignedAppended.end(), more.begin(), more.end());
  WriteBytes(dir / "Unsigned.exe", unsignedAppended);
  const ToolRun list = RunPackTool({"--list", dir / "Unsigned.exe"});
  EXPECT_NE(list.out.find("up to the end of the file"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("evil.txt"), std::string::npos) << "what the stub would install, shown as it is";
}

// An installer made (by hand, or by an older packer) from a stub cut short right after its
// fields: Windows would not start it, so --list must not call it installable.
TEST_F(PackList, InstallerWhoseStubIsCutShortIsNotInstallable) {
  Bytes stub = MakeFakeStub();
  const StubFieldPositions at = LocateStubFields(stub);
  stub.resize(at.setupCommand + 129);
  StubFieldValues values;
  values.payloadOffset = FormatPayloadOffsetField(stub.size());
  values.installDir = PadTextField("", 128, "destination");
  values.setupCommand = PadTextField("SETUP.EXE", 128, "setup");
  PatchStubFields(&stub, at, values);
  const Bytes archive = ReadBytes(dir / "app.zip");
  stub.insert(stub.end(), archive.begin(), archive.end());
  WriteBytes(dir / "Cut.exe", stub);
  const ToolRun list = RunPackTool({"--list", dir / "Cut.exe"});
  EXPECT_EQ(list.status, 1) << list.out << list.err;
  EXPECT_NE(list.out.find("problem: the stub is not a whole Windows program"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("The stub cannot install this archive as it is."), std::string::npos) << list.out;
}

// Bytes of `archive` behind a fake stub whose fields say where it starts, as a packer that checks
// nothing would write them.
Bytes UncheckedInstaller(const Bytes& archive) {
  Bytes stub = MakeFakeStub();
  const StubFieldPositions at = LocateStubFields(stub);
  StubFieldValues values;
  values.payloadOffset = FormatPayloadOffsetField(stub.size());
  values.installDir = PadTextField("", 128, "destination");
  values.setupCommand = PadTextField("SETUP.EXE", 128, "setup");
  PatchStubFields(&stub, at, values);
  stub.insert(stub.end(), archive.begin(), archive.end());
  return stub;
}

// The host extractor and --list judge an odd archive alike: morvik-unzip's status is 0 exactly
// where --list calls the archive installable, and list, test and extract share one status.
TEST_F(PackList, OddArchivesGetOneVerdictFromListAndMorvikUnzip) {
  const std::vector<ZipEntryLayout> two = {ZipEntryLayout("SETUP.EXE", BytesOf("MZ setup")),
                                           ZipEntryLayout("a.txt", BytesOf("a"))};
  testing::ZipArchiveLayout more, fewer, zeroedRecord, zip64;
  more.entryCountAdjust = 1;
  fewer.entryCountAdjust = -1;
  zeroedRecord.comment = std::string("note PK\x05\x06", 9) + std::string(18, '\0');
  zip64.zip64EndRecord = true;
  Bytes pastTheEnd = BuildZip({}).bytes;
  pastTheEnd[pastTheEnd.size() - 6 + 3] = 0x7F;  // the directory offset, far behind the file's end
  struct Case {
    const char* what;
    Bytes archive;
    int unzipStatus;  // list, test and extract alike
    int listStatus;
  } cases[] = {
      {"a plain archive", BuildZip(two).bytes, 0, 0},
      {"end record announces more entries than the directory holds", BuildZip(two, more).bytes, 1, 1},
      {"end record announces fewer entries than the directory holds", BuildZip(two, fewer).bytes, 0, 0},
      {"an empty archive", BuildZip({}).bytes, 2, 1},
      {"a comment ending in a zeroed end record", BuildZip(two, zeroedRecord).bytes, 2, 1},
      {"a directory offset past the end", pastTheEnd, 2, 1},
      {"a ZIP64 end record", BuildZip(two, zip64).bytes, 2, 1},
  };
  const std::string unzip = std::string(MORVIK_BINARY_DIR) + "/bin/morvik-unzip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir / "Odd.exe", UncheckedInstaller(c.archive));
    const ToolRun list = RunPackTool({"--list", dir / "Odd.exe"});
    EXPECT_EQ(list.status, c.listStatus) << list.out << list.err;
    for (const char* command : {"list", "test", "extract"}) {
      std::vector<std::string> args = {unzip, command, dir / "Odd.exe"};
      if (std::string(command) == "extract") args.push_back(dir / "out");
      const ToolRun run = testing::RunProgram(args);
      EXPECT_EQ(run.status, c.unzipStatus) << command << "\n" << run.out << run.err;
    }
  }
}

}  // namespace
}  // namespace morvik::pack
