// The install run on the host: every step in order, what it leaves behind, and the commands it
// registers read back by the stub's own argument rules.
#include "driver/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/cleanup_copy.h"
#include "driver/command_line.h"
#include "driver/dispatch.h"
#include "driver/folder_removal.h"
#include "driver/payload_bounds.h"
#include "os/host/host_hooks.h"
#include "os/host/process_hooks.h"
#include "os/host/registry_hooks.h"
#include "os/host/trace_hooks.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/ui.h"
#include "system/os_version.h"
#include "tests/support/box_recorder.h"
#include "tests/support/host_hooks_fixture.h"
#include "tests/support/modes_support.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/signed_image.h"
#include "tests/support/test_files.h"

namespace morvik {
namespace {

using testing::AnythingAt;
using testing::FileBytes;
using testing::FileExists;
using testing::FolderExists;

// Both the stub bytes and the offset field handed to the install are built from this length. They
// have to agree, since the field is what tells the run where the stub ends and the archive begins.
constexpr size_t kStubSize = 3000;
// Windows runs each value under this machine-wide key once at a later logon, so the removal
// command stored here works after the setup has been started.
const char kRunOnce[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\morvik_stub";

// Looks only under HKEY_LOCAL_MACHINE. A missing value comes back as "(none)", so a test can
// compare for absence as well as for text. A value that exists must be REG_SZ with its terminator
// stored; the result stops at the first NUL, so expected strings are written without it.
std::string Value(const char* key, const std::string& name) {
  uint32_t type = 0;
  std::string bytes;
  if (!os::host::FindRegistryValue(os::kHkeyLocalMachine, key, name, &type, &bytes)) return "(none)";
  EXPECT_EQ(type, os::kRegSz);
  EXPECT_EQ(bytes.back(), '\0') << "stored with its terminator";
  return bytes.c_str();
}

class InstallRunTest : public testing::HostHooksFixture {
 protected:
  // Paths are built with backslashes for the run and often with slashes for the checks; both forms
  // reach the same host file. The downloaded stub lives in dl, apart from TEMP, so deleting the
  // copy in the work folder is a separate matter from the file the run was started from.
  void SetUp() override {
    testing::TraceBoxesAndTexts(os::kIdOk);
    // TEMP under a folder with a blank, as on XP ("Documents and Settings").
    temp_ = scratch_.path() + "\\Local Settings\\Temp";
    testing::MakeFolder(temp_);
    testing::SetUserTemp(temp_);
    testing::MakeFolder(scratch_ / "dl");
  }

  // Writes the stub (image + archive) under `name` and runs the install with it.
  void Run(const std::string& name, const std::string& stubBytes, const char* setupField = "SETUP.EXE   ") {
    stubPath_ = scratch_.path() + "\\dl\\" + name;
    testing::PutFile(stubPath_, stubBytes);
    StubArguments args;
    args.program = stubPath_.c_str();
    StubFields fields;
    // Has to match where the archive really starts in stubBytes, so stubs passed to this helper
    // carry kStubSize bytes in front of their archive.
    fields.payloadOffset = testing::OffsetField(kStubSize).c_str();
    fields.installDir = "INSTALL";
    // The default is padded with blanks to 12 characters, yet the started path ends in
    // "SETUP.EXE": trailing blanks are padding and do not belong to the name.
    fields.setupCommand = setupField;
    RunInstallWith(args, fields);
  }
  // Builds the bytes anew on each call. Comparing a written file with a second Stub() therefore
  // relies on the builders giving identical bytes every time.
  std::string Stub() { return testing::StubWithArchive(kStubSize, testing::SmallArchive()); }

  testing::ScratchFolder scratch_;
  std::string temp_;
  std::string stubPath_;
};

// Files that exist only between two steps cannot be checked after the run, so an observer looks at
// the disk while each trace line is reported. The full list of lines is then compared, which fixes
// the order of the steps themselves.
TEST_F(InstallRunTest, StepsRunInOrderAndLeaveTheWorkFolderRegisteredAndTheSetupStarted) {
  const std::string work = temp_ + "\\Package\\";
  const std::string cleanupCopy = temp_ + "\\morvik_r.exe";
  // The files as each step leaves them.
  std::vector<std::string> problems;
  // Mismatches are gathered with the line that showed them and reported after the run. A check
  // whose trigger line never appears is skipped silently, but the same trigger lines stand in the
  // expected list, so changed trace text still fails the test.
  os::host::SetTraceObserver([&](const std::string& line) {
    auto expect = [&](bool ok, const char* what) {
      if (!ok) problems.push_back(line + ": " + what);
    };
    if (line == "ShowWindow #1 \"Installer\" 0") {
      expect(!FileExists(work + "Package.exe"), "the stub copy is deleted before the copying window hides");
      expect(FileExists(work + "uztemp.zip"), "the archive is split off");
      expect(!FileExists(cleanupCopy), "the cleanup copy comes after the copying window");
    }
    // A prefix match, because the title, style and position follow the window number. Window 3 is
    // the extracting window, so this is the last moment before extraction starts.
    if (line.rfind("CreateWindow #3", 0) == 0) expect(FileExists(cleanupCopy), "cleanup copy before extracting");
    if (line == "ShowWindow #3 \"Installer\" 0") {
      expect(!FileExists(work + "uztemp.zip"), "the archive is deleted before the extracting window hides");
      expect(FileExists(work + "docs/readme.txt"), "extracted");
    }
  });

  Run("Package.exe", Stub());

  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  const std::string tempDir = temp_ + "\\";
  // A window keeps the text it was created with as its label in the trace, which is why the second
  // SetText line still says 0% after the text became 50%. The final line goes through the shell;
  // releases before Vista take the CreateProcess path tested further down.
  const std::vector<std::string> expected = {
      "CreateWindow #1 \"Installer\" #32770 style=00800000 at 387,359 size 250x75 parent=desktop",
      "CreateWindow #2 \"Copying Files...\" STATIC style=50000000 at 15,10 size 250x20 parent=#1 \"Installer\"",
      "ShowWindow #1 \"Installer\" 1",
      "ShowWindow #2 \"Copying Files...\" 1",
      "UpdateWindow #1 \"Installer\"",
      "ShowWindow #1 \"Installer\" 0",
      "CreateWindow #3 \"Installer\" #32770 style=00800000 at 387,359 size 250x75 parent=desktop",
      "CreateWindow #4 \"Extracting, 0% complete\" STATIC style=50000000 at 15,10 size 250x20 parent=#3 \"Installer\"",
      "ShowWindow #3 \"Installer\" 1",
      "ShowWindow #4 \"Extracting, 0% complete\" 1",
      "UpdateWindow #3 \"Installer\"",
      "SetText #4 \"Extracting, 0% complete\": Extracting, 50% complete",
      "SetText #4 \"Extracting, 0% complete\": Extracting, 100% complete",
      "ShowWindow #3 \"Installer\" 0",
      "RegSetValue HKLM\\" + std::string(kRunOnce) + " Package=\"" + tempDir + "morvik_r.exe\" REMOVE \"" + work + "\"",
      "RegSetValue HKLM\\" + std::string(kUninstall) + " DisplayName=Morvik Stub",
      "RegSetValue HKLM\\" + std::string(kUninstall) + " UnisntallString=\"" + tempDir + "morvik_r.exe\" VREMOVE",
      // In the work folder, not in docs\, where extracting docs/readme.txt left the current folder.
      "ShellRunAs " + work + "SETUP.EXE | (null) in " + work,
  };
  EXPECT_EQ(testing::TraceLines(), expected);

  EXPECT_EQ(FileBytes(work + "SETUP.EXE"), "MZ setup program");
  EXPECT_EQ(FileBytes(cleanupCopy), Stub().substr(0, kStubSize)) << "the cleanup copy is the stub alone";
  EXPECT_FALSE(FileExists(work + "Package.exe"));
  EXPECT_FALSE(FileExists(work + "uztemp.zip"));
  // Under the name the system reads, Programs and Features would list every package as "Morvik
  // Stub" with an Uninstall button that removes nothing.
  EXPECT_EQ(Value(kUninstall, "UninstallString"), "(none)");
  // The trace line for the start does not carry the show command, so it is read from the recorded
  // start. 1 is SW_SHOWNORMAL.
  EXPECT_EQ(os::host::StartedPrograms().back().showCommand, 1);
}

// The cleanup copy holds the bytes in front of the archive, however big the package; where the
// offset field names no place inside the file the whole file goes, and nothing half-written stays.
TEST_F(InstallRunTest, CleanupCopyHoldsOnlyTheStubBytesInFrontOfTheArchive) {
  const std::string stub = testing::StubWithArchive(kStubSize, testing::SmallArchive(40));
  const std::string source = scratch_ / "dl/Package.exe";
  testing::PutFile(source, stub);
  // The field counts positions from one: "000002" puts the archive at the second byte and leaves
  // one stub byte, while "000001" leaves none and so selects the whole file.
  const struct {
    const char* what;
    std::string offsetField;
    std::string expected;
  } cases[] = {
      {"the stub in front of the archive", testing::OffsetField(kStubSize), stub.substr(0, kStubSize)},
      {"an archive right behind the first byte", "000002", stub.substr(0, 1)},
      {"no stub bytes: the whole file", "000001", stub},
      {"a position at the file's end: all of it", testing::OffsetField(stub.size()), stub},
      {"a position past the file's end: the whole file", testing::OffsetField(stub.size() + 1), stub},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = temp_ + "\\morvik_r.exe";
    // If the target were overwritten without being truncated, the tail of these 100000 bytes would
    // remain and the comparison would fail.
    testing::PutFile(target, std::string(100000, 'o'));  // an older, bigger copy is replaced
    WriteCleanupCopy(source.c_str(), target.c_str(), c.offsetField.c_str());
    EXPECT_EQ(FileBytes(target), c.expected);
  }
  WriteCleanupCopy((scratch_ / "dl/missing.exe").c_str(), (temp_ + "\\new.exe").c_str(),
                   testing::OffsetField(kStubSize).c_str());
  EXPECT_FALSE(AnythingAt(temp_ + "/new.exe")) << "no source, no copy";
  // The folder itself is checked afterwards, so the copy must neither throw nor create the missing
  // folder.
  WriteCleanupCopy(source.c_str(), (scratch_ / "no such folder/morvik_r.exe").c_str(),
                   testing::OffsetField(kStubSize).c_str());
  EXPECT_FALSE(AnythingAt(scratch_ / "no such folder")) << "failures are silent";
  // Cuts each write to half of what was asked, so a request for 3000 bytes stores 1500. The
  // handler stays in force until it is cleared, hence the reset right after the call. The target
  // name is new, so a file found there could only come from this attempt.
  os::host::SetWriteCapHandler([](unsigned requested) { return requested / 2; });
  WriteCleanupCopy(source.c_str(), (temp_ + "\\short.exe").c_str(), testing::OffsetField(kStubSize).c_str());
  os::host::SetWriteCapHandler(nullptr);
  EXPECT_FALSE(AnythingAt(temp_ + "/short.exe")) << "a short write leaves no cut-off program behind";
}

// Signed after packing, the installer's security directory names the certificate table behind
// the archive; the copy leaves the table out and clears the entry. A stub signed before packing
// keeps its table, which lies inside the copy.
TEST_F(InstallRunTest, CleanupCopyOfASignedInstallerNamesNoCertificateTable) {
  testing::Bytes stub(kStubSize, 0x90);
  // The headers go into the filler bytes so that the security directory can be found and edited;
  // plain filler would have no entry to clear.
  testing::WritePeHeaders(&stub);
  const std::vector<uint8_t> archive = testing::SmallArchive();
  for (bool signedBeforePacking : {false, true}) {
    SCOPED_TRACE(signedBeforePacking ? "stub signed before packing" : "installer signed after packing");
    testing::Bytes image = stub;
    if (signedBeforePacking) testing::AppendCertificateTable(&image, testing::FakeSignatureBlob(100));
    // Must be taken between the two possible signings: it includes a table appended before packing
    // and excludes the archive and a table appended after it. This is the length the copy should
    // have.
    const size_t stubLength = image.size();
    image.insert(image.end(), archive.begin(), archive.end());
    if (!signedBeforePacking) testing::AppendCertificateTable(&image, testing::FakeSignatureBlob());
    const std::string source = scratch_ / "dl/Signed.exe";
    testing::PutFile(source, std::string(image.begin(), image.end()));
    const std::string target = temp_ + "\\morvik_r.exe";
    WriteCleanupCopy(source.c_str(), target.c_str(), testing::OffsetField(stubLength).c_str());

    const std::string copy = FileBytes(target);
    ASSERT_EQ(copy.size(), stubLength);
    const CertificateTable table = FindCertificateTable(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
    std::string expected(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(stubLength));
    if (signedBeforePacking) {
      // Without padding, the table is everything between the bare stub and the archive. 3000 is a
      // multiple of eight, the alignment PE uses for certificate tables, so no gap is needed in
      // front of it.
      EXPECT_EQ(table.size, stubLength - kStubSize) << "the table inside the copy stays named";
    } else {
      EXPECT_EQ(table.size, 0u) << "no table named behind the copy's end";
      // Walks to the security entry of a PE32 header: 24 bytes of signature and file header, 92 to
      // the directory count, 4 for the count, then 32 for the four 8-byte entries before it. The 8
      // bytes cleared are the table's offset and size.
      expected.replace(testing::kTestPeOffset + 24 + 92 + 4 + 32, 8, std::string(8, '\0'));
    }
    EXPECT_EQ(copy, expected) << "nothing else changes";
  }
}

// TEMP contains a blank here, and CreateProcess may split an unquoted path at blanks, so the
// quotes matter. The working folder is passed separately and stays unquoted. Version 5.1 is below
// Vista's 6.0, which selects this path.
TEST_F(InstallRunTest, ReleasesBeforeVistaStartTheSetupDirectlyWithItsPathQuoted) {
  const os::VersionRecord xp = {2, 5, 1, 2600, "Service Pack 3"};
  os::host::SetVersionRecord(&xp);
  Run("Package.exe", Stub());
  ASSERT_EQ(os::host::StartedPrograms().size(), 1u);
  EXPECT_EQ(os::host::StartedPrograms()[0].how, "CreateProcess");
  EXPECT_EQ(os::host::StartedPrograms()[0].line, "\"" + temp_ + "\\Package\\SETUP.EXE\"");
  EXPECT_EQ(os::host::StartedPrograms()[0].showCommand, 1);
  EXPECT_EQ(os::host::StartedPrograms()[0].folder, temp_ + "\\Package\\");
}

// The two names are cut by different rules. "my.package" minus four characters gives "my.pac",
// while cutting at the last dot gives "my". "abcd" has nothing left after four characters, so the
// work folder is TEMP itself; "abc" is too short to cut and stays whole.
TEST_F(InstallRunTest, WorkFolderLosesFourCharactersWhileTheValueNameLosesTheExtension) {
  const struct {
    const char* stub;
    const char* workBase;  // below TEMP, "" when the work folder is TEMP itself
    const char* valueName;
  } cases[] = {
      {"Package.exe", "Package\\", "Package"},
      {"my.package", "my.pac\\", "my"},
      {"inst.v2.exe", "inst.v2\\", "inst.v2"},
      {"abcd", "", "abcd"},
      {"abc", "abc\\", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stub);
    // Clears values left by the previous case, but TEMP is read from the same registry and goes
    // with them, so it has to be set again before the run.
    os::host::ResetRegistry();
    testing::SetUserTemp(temp_);
    Run(c.stub, Stub());
    const std::string work = temp_ + "\\" + c.workBase;
    EXPECT_TRUE(FileExists(work + "SETUP.EXE"));
    EXPECT_EQ(Value(kRunOnce, c.valueName), "\"" + temp_ + "\\morvik_r.exe\" REMOVE \"" + work + "\"");
  }
}

TEST_F(InstallRunTest, WithoutATempValueEverythingIsRelativeToTheCurrentFolder) {
  // Drops the TEMP value that SetUp stored, which is the condition under test.
  os::host::ResetRegistry();
  char previous[4096];
  ASSERT_TRUE(getcwd(previous, sizeof previous));
  ASSERT_EQ(chdir((scratch_ / "dl").c_str()), 0);
  Run("Package.exe", Stub());
  const bool extracted = FileExists(scratch_ / "dl/Package/SETUP.EXE");
  const bool cleanupCopy = FileExists(scratch_ / "dl/morvik_r.exe");
  // The current folder belongs to the whole process and extraction moves it, so it is put back
  // before the checks below, one of which can end the test early.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(extracted);
  EXPECT_TRUE(cleanupCopy);
  EXPECT_EQ(Value(kRunOnce, "Package"), "\"morvik_r.exe\" REMOVE \"Package\\\"");
  // Extracted, and started, in the work folder pinned to the folder the run started in.
  EXPECT_TRUE(FileExists(scratch_ / "dl/Package/docs/readme.txt"));
  ASSERT_EQ(os::host::StartedPrograms().size(), 1u);
  // The recorded folder is absolute although the registered commands stay relative. It is
  // converted to the host's form first, so that the separators compare equal.
  EXPECT_EQ(os::host::HostPath(os::host::StartedPrograms()[0].folder.c_str()), scratch_.path() + "/dl/Package/");
  EXPECT_EQ(Value(kUninstall, "UnisntallString"), "\"morvik_r.exe\" VREMOVE");
}

// Sets up its own arguments because Run always passes a valid offset. The error must leave
// RunInstallWith as FatalError, before the cleanup copy is written.
TEST_F(InstallRunTest, SplitterFailureEndsTheRunBeforeAnyRegistrationOrStart) {
  testing::PutFile(scratch_ / "dl/Package.exe", Stub());
  StubArguments args;
  args.program = (scratch_.path() + "\\dl\\Package.exe").c_str();
  StubFields fields;
  fields.payloadOffset = "12345 ";  // a trailing blank does not convert
  fields.setupCommand = "SETUP.EXE";
  EXPECT_THROW(RunInstallWith(args, fields), FatalError);
  EXPECT_FALSE(FileExists(temp_ + "\\morvik_r.exe"));
  // Both registration keys lie below SOFTWARE, so its absence shows that neither was written.
  EXPECT_FALSE(os::host::RegistryKeyExists(os::kHkeyLocalMachine, "SOFTWARE"));
  EXPECT_TRUE(os::host::StartedPrograms().empty());
}

TEST_F(InstallRunTest, ExtractionErrorsDoNotStopRegistrationAndStart) {
  // The offset is still right, so splitting succeeds; the 100 bytes behind the stub are just no
  // zip archive, and the failure arises only while extracting.
  Run("Package.exe", testing::StubWithArchive(kStubSize, std::vector<uint8_t>(100, 'x')));
  bool reported = false;
  for (const std::string& line : testing::TraceLines())
    if (line.rfind("MessageBox Installer", 0) == 0) reported = true;
  EXPECT_TRUE(reported);
  EXPECT_FALSE(FileExists(temp_ + "\\Package\\uztemp.zip"));
  EXPECT_NE(Value(kRunOnce, "Package"), "(none)");
  EXPECT_NE(Value(kUninstall, "UnisntallString"), "(none)");
  EXPECT_EQ(os::host::StartedPrograms().size(), 1u);
}

// With nothing but blanks in the field, no file name is added and the start gets the work folder's
// path. A refused start is still recorded, so one entry shows that it was tried once and that its
// failure did not end the run with an error.
TEST_F(InstallRunTest, BlankSetupFieldStartsTheWorkFolderItselfAndFailsQuietly) {
  os::host::SetStartResult(false);
  Run("Package.exe", Stub(), "                ");
  ASSERT_EQ(os::host::StartedPrograms().size(), 1u);
  EXPECT_EQ(os::host::StartedPrograms()[0].line, temp_ + "\\Package\\");
}

// Here TEMP is given with a trailing backslash, in SetUp without one; the copy's path has exactly
// one separator either way. The empty case stands for no TEMP value, where the command names the
// copy alone.
TEST_F(InstallRunTest, RegisteredCommandsReadBackAsCleanupCopyModeAndFolder) {
  for (const std::string& temp : {std::string("C:\\Documents and Settings\\Ann\\Local Settings\\Temp\\"),
                                  std::string("C:\\T\\"), std::string("")}) {
    SCOPED_TRACE(temp);
    os::host::ResetRegistry();
    if (!temp.empty()) testing::SetUserTemp(temp);
    const std::string work = temp + "Package\\";
    const Text removal = RemovalCommand(work.c_str());
    EXPECT_EQ(std::string(CommandLineArgument(removal, 0).c_str()), temp + "morvik_r.exe");
    // The program path is supplied separately, so arg1 is the mode word and arg2 the folder. The
    // first parameter plays no part in these checks.
    const StubArguments args = MakeStubArguments("ignored", removal);
    EXPECT_EQ(SelectMode(args.arg1), StubMode::kCleanup);
    EXPECT_EQ(std::string(args.arg2.c_str()), work) << "the trailing backslash must survive the closing quote";
    EXPECT_EQ(args.arg3, "");
  }
  // The last turn of the loop left no TEMP value, so the fixture's folder is set again for a full
  // run. This time the command is read back from the registry as the install stored it.
  os::host::ResetRegistry();
  testing::SetUserTemp(temp_);
  Run("Package.exe", Stub());
  const Text uninstall = Value(kUninstall, "UnisntallString").c_str();
  EXPECT_EQ(std::string(CommandLineArgument(uninstall, 0).c_str()), temp_ + "\\morvik_r.exe");
  // REMOVE is contained in VREMOVE, so this also shows that the two mode words are told apart.
  EXPECT_EQ(SelectMode(MakeStubArguments("ignored", uninstall).arg1), StubMode::kVRemove);
}

}  // namespace
}  // namespace morvik
