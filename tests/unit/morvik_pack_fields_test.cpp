// Field patching: what the packer writes must read back, under the stub's own reading rules, as
// what the publisher asked for; and a file that is not a stub as built must be refused.
#include <gtest/gtest.h>
#include <string.h>

#include "base/text.h"
#include "driver/stub_fields.h"
#include "pack_error.h"
#include "stub_fields_patch.h"
#include "tests/support/pack_test_files.h"

namespace morvik::pack {
namespace {

using testing::Bytes;
using testing::MakeFakeStub;

std::string FieldAt(const Bytes& stub, size_t at, size_t length) {
  return std::string(reinterpret_cast<const char*>(stub.data()) + at, length);
}

// Expects `call` to refuse (exit status 1) with a message containing `part`.
template <typename F>
void ExpectRefusal(F call, const std::string& part) {
  try {
    call();
    ADD_FAILURE() << "not refused; expected a message with \"" << part << "\"";
  } catch (const PackError& e) {
    EXPECT_EQ(e.status(), kExitRefused);
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

TEST(PackFields, OffsetIsStubSizePlusOneRightAlignedBehindZerosAndReadsBackAsThat) {
  struct Case {
    uint64_t stubSize;
    const char* field;
  } cases[] = {{0, "000001"}, {16896, "016897"}, {493608, "493609"}, {999998, "999999"}};
  for (const Case& c : cases) {
    const std::string field = FormatPayloadOffsetField(c.stubSize);
    EXPECT_EQ(field, c.field);
    int32_t value = 0;
    ASSERT_TRUE(ConvertFieldNumber(Text(field.c_str()), &value)) << field;
    EXPECT_EQ(static_cast<uint64_t>(value) - 1, c.stubSize) << "the splitter would skip the wrong byte count";
  }
}

TEST(PackFields, StubTooLargeForSixDigitsIsRefused) {
  ExpectRefusal([] { FormatPayloadOffsetField(999999); }, "at most 999998 bytes");
  ExpectRefusal([] { FormatPayloadOffsetField(5000000); }, "six-digit");
}

TEST(PackFields, FileWithoutOrWithRepeatedFieldContentsIsRefused) {
  // Not a stub at all.
  ExpectRefusal([] { LocateStubFields(Bytes(4096, 'x')); }, "not a Morvik stub");
  // A stub that was packaged already: its offset field no longer holds the contents as built.
  Bytes packaged = MakeFakeStub();
  const StubFieldPositions at = LocateStubFields(packaged);
  memcpy(packaged.data() + at.payloadOffset, "016897", 6);
  ExpectRefusal([&] { LocateStubFields(packaged); }, "payload offset field");
  // A field found twice: the packer cannot tell which copy the stub reads.
  Bytes twice = MakeFakeStub();
  const std::string setup = MORVIK_SETUP_COMMAND_AS_BUILT;
  twice.insert(twice.end(), setup.begin(), setup.end());
  ExpectRefusal([&] { LocateStubFields(twice); }, "2 times");
}

TEST(PackFields, PatchedStubReadsBackUnderTheStubsRules) {
  struct Case {
    std::string prefix;
    bool noPrompt;
    std::string program;
    std::string dest;
    // What the stub makes of the fields:
    std::string installRunProgram;  // trimmed field, markers uninterpreted
    std::string directProgram;      // ParseSetupCommand
    int promptMode;
    std::string installDir;
  } cases[] = {
      {"", false, "SETUP.EXE", "", "SETUP.EXE", "SETUP.EXE", 1, ""},
      {"", false, "bin\\setup.exe", "C:\\Apps\\Tool", "bin\\setup.exe", "bin\\setup.exe", 1, "C:\\Apps\\Tool\\"},
      {"", true, "SETUP.EXE", "<WINDIR>\\Temp\\Pkg\\", "*SETUP.EXE", "SETUP.EXE", 2, "<WINDIR>\\Temp\\Pkg\\"},
      {"Tools", true, "run.exe", " D:\\x\\ ", "Tools|*run.exe", "run.exe", 2, "D:\\x\\"},
      {"Tools", false, "  run.exe  ", "", "Tools|run.exe", "run.exe", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " / " + c.dest);
    Bytes stub = MakeFakeStub();
    const StubFieldPositions at = LocateStubFields(stub);
    StubFieldValues values;
    values.payloadOffset = FormatPayloadOffsetField(stub.size());
    values.setupCommand =
        PadTextField(ComposeSetupCommand(c.prefix, c.noPrompt, c.program), kSetupCommandFieldLength, "setup");
    values.installDir = PadTextField(NormalizeInstallDir(c.dest), kInstallDirFieldLength, "dest");
    const size_t before = stub.size();
    PatchStubFields(&stub, at, values);
    ASSERT_EQ(stub.size(), before);

    const Text setup(FieldAt(stub, at.setupCommand, kSetupCommandFieldLength).c_str());
    EXPECT_EQ(setup.size(), kSetupCommandFieldLength);
    EXPECT_EQ(std::string(Trim(setup).c_str()), c.installRunProgram);
    EXPECT_EQ(std::string(ParseSetupCommand(setup).c_str()), c.directProgram);
    EXPECT_EQ(GetRunPromptMode(setup), c.promptMode);
    const std::string dir = FieldAt(stub, at.installDir, kInstallDirFieldLength);
    EXPECT_EQ(std::string(Trim(Text(dir.c_str())).c_str()), c.installDir);
    // The stub sees the whole 128 characters: blanks, never leftovers of "INSTALL000...".
    EXPECT_EQ(dir.find('0'), std::string::npos);
    int32_t offset = 0;
    ASSERT_TRUE(ConvertFieldNumber(Text(FieldAt(stub, at.payloadOffset, 6).c_str()), &offset));
    EXPECT_EQ(static_cast<size_t>(offset), stub.size() + 1);
    // The bytes around the fields (their terminating zeros included) are untouched.
    EXPECT_EQ(stub[at.setupCommand + kSetupCommandFieldLength], 0);
    EXPECT_EQ(stub[at.installDir + kInstallDirFieldLength], 0);
    EXPECT_EQ(stub[at.payloadOffset + kPayloadOffsetFieldLength], 0);
  }
}

TEST(PackFields, TextsThatDoNotFitOrCarryMarkersAreRefused) {
  const std::string program128(128, 'a');
  EXPECT_EQ(ComposeSetupCommand("", false, program128).size(), 128u);
  ExpectRefusal([&] { ComposeSetupCommand("", true, program128); }, "129 characters");
  ExpectRefusal([&] { ComposeSetupCommand("p", false, std::string(127, 'a')); }, "129 characters");
  ExpectRefusal([] { ComposeSetupCommand("", false, "   "); }, "empty");
  ExpectRefusal([] { ComposeSetupCommand("", false, "a*b.exe"); }, "markers");
  ExpectRefusal([] { ComposeSetupCommand("", false, "a|b.exe"); }, "markers");
  ExpectRefusal([] { ComposeSetupCommand("x*", false, "setup.exe"); }, "markers");
  ExpectRefusal([] { ComposeSetupCommand("", false, "set\tup.exe"); }, "control character");

  // 127 characters plus the trailing backslash fits; 128 plus the backslash does not.
  EXPECT_EQ(NormalizeInstallDir("C:" + std::string(125, 'd')).size(), 128u);
  ExpectRefusal([] { NormalizeInstallDir("C:" + std::string(126, 'd')); }, "129 characters");
  ExpectRefusal([] { NormalizeInstallDir("C:/Apps"); }, "\"/\"");
  ExpectRefusal([] { PadTextField(std::string(129, 'x'), 128, "setup command"); }, "129 characters");
}

// The "123" mode resolves a relative destination against its caller's current folder; only a
// folder that names its own place needs no warning.
TEST(PackFields, DestinationsThatDependOnTheCallersFolderAreRecognised) {
  const struct {
    const char* dest;
    bool dependsOnCaller;
  } cases[] = {
      {"", false},           {"C:\\Apps\\", false},     {"d:\\", false},     {"\\\\server\\share\\", false},
      {"<WINDIR>\\", false}, {"<windir>Temp\\", false}, {"Install\\", true}, {"..\\Apps\\", true},
      {"\\Apps\\", true},    {"C:Apps\\", true},        {"1:\\x\\", true},
  };
  for (const auto& c : cases) EXPECT_EQ(InstallDirDependsOnCaller(c.dest), c.dependsOnCaller) << c.dest;
}

}  // namespace
}  // namespace morvik::pack
