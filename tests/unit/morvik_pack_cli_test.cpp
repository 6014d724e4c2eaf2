// The morvik-pack command as a publisher runs it: what it writes, and that every refusal or
// failure leaves no installer (and no temporary file) behind and an older installer untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "driver/stub_fields.h"
#include "stub_fields_patch.h"
#include "tests/support/fixture_archives.h"
#include "tests/support/pack_test_files.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"

namespace morvik::testing {
namespace {

// Runs the packer through RunPackTool in a scratch folder and checks its exit status, its messages
// and the files it leaves. SetUp writes a fake stub and a small archive before each test; the
// tests then change one input or option, starting from the argument list PackArgs builds. Status 1
// stands for an input or text the stub cannot take, 2 for a command-line mistake, 3 for a file
// that cannot be read or written. Most runs end by comparing the folder's complete list of names,
// so a stray output or temporary file fails the test.
class PackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    stub = MakeFakeStub();
    WriteBytes(dir / "stub.exe", stub);
    zip = BuildZip({{"SETUP.EXE", BytesOf("MZ setup")}, {"data/readme.txt", BytesOf("hello")}}).bytes;
    WriteBytes(dir / "app.zip", zip);
  }
  // Tests rely on this layout of option and value pairs: they step through it by two, write the
  // stub's path to args[1], and cut it to four elements to drop the output. Keep the order when
  // adding to it.
  std::vector<std::string> PackArgs(const std::string& out = "") const {
    return {"--stub", dir / "stub.exe", "--zip", dir / "app.zip", "-o", out.empty() ? dir / "setup-app.exe" : out};
  }
  // Only the inputs (and what a test placed there) remain: no temporary file.
  void ExpectNoLeftovers(const std::vector<std::string>& expected) const { EXPECT_EQ(dir.Names(), expected); }

  ScratchFolder dir;
  // In-memory copies of what SetUp wrote, used as the expected bytes. A test that assigns a new
  // zip must also write app.zip again, as the tool sees just the file.
  Bytes stub, zip;
};

TEST_F(PackCli, InstallerIsThePatchedStubFollowedByTheUnchangedArchive) {
  const ToolRun run = RunPackTool(PackArgs());
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes out = ReadBytes(dir / "setup-app.exe");
  // Must be an ASSERT: the iterators below cut the output at the stub's size and would run past
  // the end of a shorter file.
  ASSERT_EQ(out.size(), stub.size() + zip.size());

  // Read the offset the way the splitter does and cut there: the archive must come out whole.
  const pack::StubFieldPositions at = pack::LocateStubFields(stub);
  // The field holds six digits with no terminator counted, so the length is given explicitly.
  const std::string offsetField(reinterpret_cast<const char*>(out.data()) + at.payloadOffset, 6);
  EXPECT_EQ(offsetField, "016897");
  // The stored position counts from 1: a stub of 16896 bytes gives "016897", and 16896 bytes are
  // skipped to reach the archive.
  const size_t skip = static_cast<size_t>(std::stoi(offsetField)) - 1;
  EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(skip), out.end()), zip);

  // Outside the three fields (and the PE checksum the packer computes) the stub is unchanged.
  Bytes stubPart(out.begin(), out.begin() + static_cast<ptrdiff_t>(stub.size()));
  // The PE signature (4 bytes) and file header (20) come before the optional header, whose
  // CheckSum field is at offset 64.
  const size_t checkSumAt = kFakeStubPeHeader + 24 + 64;
  // Puts the stub's own checksum back, so that the comparison below does not depend on the value
  // the packer computed.
  std::copy(stub.begin() + static_cast<ptrdiff_t>(checkSumAt), stub.begin() + static_cast<ptrdiff_t>(checkSumAt + 4),
            stubPart.begin() + static_cast<ptrdiff_t>(checkSumAt));
  // Undoes the patching of the three fields with their as-built texts; a byte changed anywhere
  // else then shows up as a difference from the stub.
  memcpy(stubPart.data() + at.payloadOffset, MORVIK_PAYLOAD_OFFSET_AS_BUILT, 6);
  memcpy(stubPart.data() + at.installDir, MORVIK_INSTALL_DIR_AS_BUILT, 128);
  memcpy(stubPart.data() + at.setupCommand, MORVIK_SETUP_COMMAND_AS_BUILT, 128);
  EXPECT_EQ(stubPart, stub);
  // Default texts: SETUP.EXE and a blank destination ("the archive's folder").
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + at.setupCommand, 128),
            "SETUP.EXE" + std::string(119, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + at.installDir, 128), std::string(128, ' '));
  ExpectNoLeftovers({"app.zip", "setup-app.exe", "stub.exe"});
}

TEST_F(PackCli, RefusalsWriteNothingAndKeepAnOlderInstaller) {
  WriteBytes(dir / "not-a-stub.exe", Bytes(20000, 'x'));
  // The archive's position is the stub's size plus 1, so a stub of 999999 bytes already needs
  // 1000000, seven digits in a six-digit field.
  Bytes big = MakeFakeStub(1000000);
  WriteBytes(dir / "big-stub.exe", big);
  // Both text cases exceed the 128-byte fields by one. The destination is given as 3 + 125 = 128
  // characters but counted as 129, because a closing backslash is added to it.
  struct Case {
    const char* name;
    std::vector<std::string> change;  // option and value replacing the default ones
    int status;
    const char* message;
  } cases[] = {
      {"missing stub", {"--stub", dir / "nope.exe"}, 3, "nope.exe"},
      {"missing archive", {"--zip", dir / "nope.zip"}, 3, "nope.zip"},
      {"archive is a folder", {"--zip", dir.path()}, 3, "not a regular file"},
      {"not a stub", {"--stub", dir / "not-a-stub.exe"}, 1, "not a Morvik stub"},
      {"stub too large", {"--stub", dir / "big-stub.exe"}, 1, "six-digit"},
      {"setup too long", {"--setup", std::string(129, 's')}, 1, "129 characters"},
      {"destination too long", {"--dest", "C:\\" + std::string(125, 'd')}, 1, "129 characters"},
      {"output folder missing", {"-o", dir / "no-such-folder/setup.exe"}, 3, "temporary file"},
      {"output is the stub", {"-o", dir / "stub.exe"}, 2, "is the stub itself"},
  };
  const Bytes older = BytesOf("an installer from yesterday");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that one case's damage cannot make the next one fail too.
    WriteBytes(dir / "setup-app.exe", older);
    std::vector<std::string> args = PackArgs();
    // Even positions hold options and odd ones their values, hence the step of two.
    for (size_t i = 0; i < args.size(); i += 2) {
      if (args[i] == c.change[0]) args[i + 1] = c.change[1];
    }
    // PackArgs does not contain these two options, so the loop above found nothing to replace and
    // the pair is appended instead.
    if (c.change[0] == "--setup" || c.change[0] == "--dest") args.insert(args.end(), c.change.begin(), c.change.end());
    const ToolRun run = RunPackTool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(dir / "setup-app.exe"), older);
    // Matters above all for the case that names the stub as its own output.
    EXPECT_EQ(ReadBytes(dir / "stub.exe"), stub);
    // The names are compared as an ordered list, so keep them sorted when adding a file.
    ExpectNoLeftovers({"app.zip", "big-stub.exe", "not-a-stub.exe", "setup-app.exe", "stub.exe"});
  }
}

TEST_F(PackCli, ArchiveTheStubCannotInstallIsRefusedBeforeAnythingIsWritten) {
  ZipEntryLayout encrypted("secret.txt", BytesOf("x"));
  // Bit 0 of a ZIP entry's general purpose flags marks it as encrypted; the content itself stays
  // plain.
  encrypted.flags = 1;
  struct Case {
    const char* fault;
    Bytes archive;
    std::vector<std::string> extra;  // more options
    const char* message;
  } cases[] = {
      {"encrypted entry", BuildZip({{"SETUP.EXE", BytesOf("MZ")}, encrypted}).bytes, {}, "encrypted"},
      {"unsafe name", BuildZip({{"SETUP.EXE", BytesOf("MZ")}, {"../../x.dll", BytesOf("x")}}).bytes, {}, "unsafe"},
      {"setup missing", BuildZip({{"install.exe", BytesOf("MZ")}}).bytes, {}, "\"SETUP.EXE\" is not a file"},
      {"setup named elsewhere", BuildZip({{"SETUP.EXE", BytesOf("MZ")}}).bytes, {"--setup", "go.exe"}, "go.exe"},
      {"long name for this installer name",
       BuildZip({{"SETUP.EXE", BytesOf("MZ")}, {std::string(175, 'n'), BytesOf("x")}}).bytes,
       {"--output", dir / (std::string(20, 'i') + ".exe")},
       "too long for the stub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteBytes(dir / "app.zip", c.archive);
    std::vector<std::string> args = PackArgs();
    // Keeps the --stub and --zip pairs and drops -o with its path, so that the run names a single
    // output.
    if (!c.extra.empty() && c.extra[0] == "--output") args.resize(4);  // the output is the case's own
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun run = RunPackTool(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The list has no setup-app.exe: none existed before the run, and a refused archive must not
    // create one.
    ExpectNoLeftovers({"app.zip", "stub.exe"});
  }
}

// A ZIP64 archive as another tool writes it (from the shared corpus).
TEST_F(PackCli, Zip64ArchiveFromAnotherToolIsRefusedBeforeAnythingIsWritten) {
  MORVIK_REQUIRE_FIXTURE_CORPUS();
  WriteBytes(dir / "app.zip", ReadBytes(std::string(MORVIK_FIXTURES_DIR) + "/unsupported/lz-zip64-eocd64.zip"));
  const ToolRun run = RunPackTool(PackArgs());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("ZIP64"), std::string::npos) << run.err;
  ExpectNoLeftovers({"app.zip", "stub.exe"});
}

TEST_F(PackCli, WarningsAreReportedButDoNotStopPacking) {
  // The name is "café.txt" in UTF-8, which draws the warning about plain ASCII.
  WriteBytes(dir / "app.zip", BuildZip({{"SETUP.EXE", BytesOf("MZ")}, {"caf\xC3\xA9.txt", BytesOf("x")}}).bytes);
  std::vector<std::string> args = PackArgs(dir / "setup");
  args.insert(args.end(), {"--no-prompt", "--prefix", "App", "--dest", "Install"});
  const ToolRun run = RunPackTool(args);
  EXPECT_EQ(run.status, 0) << run.err;
  // The destination was given as "Install"; the warning quotes it with the closing backslash
  // added.
  EXPECT_NE(run.err.find("\"Install\\\" is relative"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("not plain ASCII"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("does not interpret the \"|\" and \"*\" markers"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("does not end in .exe"), std::string::npos) << run.err;
  // The output keeps the name it was given: the missing .exe is warned about, not appended.
  EXPECT_TRUE(FileExists(dir / "setup"));
}

TEST_F(PackCli, WriteFailureHalfwayLeavesNoPartialInstaller) {
  // Room for the stub but not for the archive: the copy fails in the middle.
  zip = BuildZip({{"SETUP.EXE", Bytes(200000, 'z')}}).bytes;
  WriteBytes(dir / "app.zip", zip);
  const Bytes older = BytesOf("old");
  WriteBytes(dir / "setup-app.exe", older);
  // The limit is 16896 + 50000 = 66896 bytes. The test depends on the archive taking up more than
  // 50000 bytes; a smaller one would fit and the run would succeed.
  const ToolRun run = RunPackTool(PackArgs(), stub.size() + 50000);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(dir / "setup-app.exe"), older);
  ExpectNoLeftovers({"app.zip", "setup-app.exe", "stub.exe"});
}

TEST_F(PackCli, RunKilledBySignalHalfwayLeavesNoTemporaryFile) {
  // The file-size limit's signal stands in for Ctrl-C at a known point: in the middle of the copy.
  zip = BuildZip({{"SETUP.EXE", Bytes(200000, 'z')}}).bytes;
  WriteBytes(dir / "app.zip", zip);
  const Bytes older = BytesOf("old");
  WriteBytes(dir / "setup-app.exe", older);
  const ToolRun run = RunPackTool(PackArgs(), stub.size() + 50000, /*signalAtLimit=*/true);
  // 128 plus the signal number is how shells report a process ended by a signal. This tells the
  // run apart from the ordinary write error, which gives 3.
  EXPECT_EQ(run.status, 128 + SIGXFSZ) << run.err;
  EXPECT_EQ(ReadBytes(dir / "setup-app.exe"), older);
  ExpectNoLeftovers({"app.zip", "setup-app.exe", "stub.exe"});
}

// Each row has a single mistake, and its message must name that one. The last row packs the
// scratch folder itself, which would also contain the output.
TEST_F(PackCli, CommandLineMistakesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "nothing to do"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--stub", dir / "stub.exe", "-o", dir / "x.exe"}, "--zip and --folder"},
      {{"--stub", dir / "stub.exe", "--zip", dir / "app.zip"}, "-o is required"},
      {{"--zip", dir / "app.zip", "-o", dir / "x.exe"}, "--stub is required"},
      {{"--stub", dir / "stub.exe", "--stub", dir / "stub.exe"}, "given twice"},
      {{"--size", dir / "stub.exe", "--list", dir / "x.exe"}, "separate commands"},
      {{"--stub"}, "needs a value"},
      {{"stray"}, "unexpected argument"},
      {{"--stub", dir / "stub.exe", "--folder", dir.path(), "-o", dir / "x.exe"}, "inside the folder being packed"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunPackTool(c.args);
    // The message serves as the label of the failing row, since the rows have no name.
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  ExpectNoLeftovers({"app.zip", "stub.exe"});
}

TEST_F(PackCli, HelpVersionAndSizeReport) {
  const ToolRun help = RunPackTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  const ToolRun version = RunPackTool({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(version.out.rfind("morvik-pack ", 0), 0u) << version.out;
  // The number the stub's SIZE mode shows: its size + 1.
  const ToolRun size = RunPackTool({"--size", dir / "stub.exe"});
  EXPECT_EQ(size.status, 0);
  // Compared whole: the number stands alone on its line, without the leading zero the six-digit
  // field has.
  EXPECT_EQ(size.out, "16897\n");
  EXPECT_EQ(RunPackTool({"--size", dir / "nope.exe"}).status, 3);
}

// Only a whole Windows program with the fields in its data is a stub: anything else would make an
// installer Windows refuses, or one that reads other bytes as its fields.
TEST_F(PackCli, StubsThatAreNotWholeProgramsOfOursAreRefused) {
  const pack::StubFieldPositions at = pack::LocateStubFields(stub);
  // Each field is followed by a terminating zero, hence 6 + 1 and 128 + 1. Taking the largest end
  // avoids assuming an order of the fields in the stub.
  const size_t fieldsEnd = std::max({at.payloadOffset + 7, at.installDir + 129, at.setupCommand + 129});
  // Signature, file header and the 224-byte optional header of a 32-bit image with 16 data
  // directories.
  const size_t table = kFakeStubPeHeader + 4 + 20 + 224;  // the section table
  // Returns a changed copy, so each case differs from the good stub in one place only.
  const auto patched = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
    Bytes b = stub;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(offset));
    return b;
  };
  Bytes textsOnly;
  for (const char* text :
       {MORVIK_PAYLOAD_OFFSET_AS_BUILT, MORVIK_INSTALL_DIR_AS_BUILT, MORVIK_SETUP_COMMAND_AS_BUILT}) {
    // The + 1 takes in the terminating zero, as in a real stub.
    textsOnly.insert(textsOnly.end(), text, text + strlen(text) + 1);
  }
  // The patches are little-endian. 0x21 in the high byte of the file header's Characteristics sets
  // the DLL bit (0x2000); subsystem 3 is console; C4 01 is machine 0x01C4, ARM. Section headers
  // are 40 bytes with their flags at offset 36, so table + 40 + 36 turns the second section into
  // 0x60000020: code, executable, readable.
  struct Case {
    const char* fault;
    Bytes file;
    const char* message;
  } cases[] = {
      {"cut short right after its fields", Bytes(stub.begin(), stub.begin() + static_cast<ptrdiff_t>(fieldsEnd)),
       "ends at byte 16896 of a file"},
      {"nothing but the three texts", textsOnly, "no MS-DOS header"},
      {"no PE header", patched(kFakeStubPeHeader, {'X'}), "no PE header"},
      {"a DLL", patched(kFakeStubPeHeader + 4 + 19, {0x21}), "not an executable program"},
      {"a console program", patched(kFakeStubPeHeader + 24 + 68, {3}), "not a Windows GUI program"},
      {"an ARM program", patched(kFakeStubPeHeader + 4, {0xC4, 0x01}), "neither i386 nor x86-64"},
      {"texts pasted into code", patched(table + 40 + 36, {0x20, 0, 0, 0x60}), "does not lie in its initialised data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteBytes(dir / "odd-stub.exe", c.file);
    std::vector<std::string> args = PackArgs();
    args[1] = dir / "odd-stub.exe";
    const ToolRun run = RunPackTool(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    ExpectNoLeftovers({"app.zip", "odd-stub.exe", "stub.exe"});
  }
}

// The host layer under the stub's engine takes "\" for a folder separator: a path holding one
// would be read as another file, so it is refused up front with the option named.
TEST_F(PackCli, PathsHoldingABackslashAreUsageErrors) {
  // A backslash is an ordinary character in a Linux file name, so this archive really exists and
  // the refusal cannot come from a missing file.
  WriteBytes(dir / "back\\slash.zip", zip);
  // The first pair spells out its type because the list's element type is deduced from it; bare
  // braces alone would give none.
  for (const auto& [option, value] :
       {std::pair<std::string, std::string>{"--zip", dir / "back\\slash.zip"}, {"-o", dir / "out\\setup.exe"}}) {
    std::vector<std::string> args = PackArgs();
    for (size_t i = 0; i < args.size(); i += 2)
      if (args[i] == option) args[i + 1] = value;
    const ToolRun run = RunPackTool(args);
    EXPECT_EQ(run.status, 2) << run.err;
    // Option and path are part of the expected text, so the message must blame the right one of
    // the two.
    EXPECT_NE(run.err.find(option + " " + value + ": a path holding \"\\\" is not supported"), std::string::npos)
        << run.err;
  }
  ExpectNoLeftovers({"app.zip", "back\\slash.zip", "stub.exe"});
}

}  // namespace
}  // namespace morvik::testing
