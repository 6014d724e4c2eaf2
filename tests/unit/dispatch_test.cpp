// Mode selection by argument 1, argument 0 from the module rather than the command line, and the
// whole dispatch for the modes this layer answers itself (SIZE, VREMOVE).
#include "driver/dispatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "os/host/host_hooks.h"
#include "tests/support/box_recorder.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"

namespace morvik {
namespace {

using testing::BoxRecorder;
using testing::MakeSparseFile;
using testing::ScratchFolder;

// A row of the mode table: the text given as argument 1 and the mode it must select.
struct ModeCase {
  std::string arg1;
  StubMode mode;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ModeCase. The brackets make an empty argument or a trailing blank visible in a failure.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << "[" << c.arg1 << "]"; }

class SelectModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SelectModeTest, WholeTextComparisonInTableOrder) {
  const ModeCase& c = GetParam();
  // Both enum values are compared as int so that a failure prints plain numbers.
  EXPECT_EQ(static_cast<int>(SelectMode(Text(c.arg1.c_str(), c.arg1.size()))), static_cast<int>(c.mode))
      << "argument 1 [" << c.arg1 << "]";
}

// The rows fall into exact matches (SIZE, 123), matches that ignore ASCII case (REMOVE, VREMOVE)
// and the rest, the empty text included, which select the install run. Without this instantiation
// the parameterised test above has no cases to run.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectModeTest,
    ::testing::Values(ModeCase{"SIZE", StubMode::kSizeReport},
                      // SIZE is exact: other letter cases and near misses start the install run.
                      ModeCase{"size", StubMode::kInstall}, ModeCase{"Size", StubMode::kInstall},
                      ModeCase{"SIZE ", StubMode::kInstall}, ModeCase{"SIZES", StubMode::kInstall},
                      ModeCase{"VREMOVE", StubMode::kVRemove}, ModeCase{"vremove", StubMode::kVRemove},
                      ModeCase{"Vremove", StubMode::kVRemove}, ModeCase{"vReMoVe", StubMode::kVRemove},
                      ModeCase{"REMOVE", StubMode::kCleanup}, ModeCase{"remove", StubMode::kCleanup},
                      ModeCase{"Remove", StubMode::kCleanup},
                      // Prefix or suffix matches are not matches.
                      ModeCase{"XREMOVE", StubMode::kInstall}, ModeCase{"REMOVEX", StubMode::kInstall},
                      ModeCase{"VREMOVEX", StubMode::kInstall}, ModeCase{"REMOVE ", StubMode::kInstall},
                      ModeCase{"REMOV", StubMode::kInstall},
                      // Only a..z are upper-cased: a byte that some code page would fold stays.
                      ModeCase{"REMOV\xc5", StubMode::kInstall}, ModeCase{"123", StubMode::kDirectExtract},
                      ModeCase{"0123", StubMode::kInstall}, ModeCase{"1234", StubMode::kInstall},
                      ModeCase{"12", StubMode::kInstall}, ModeCase{"", StubMode::kInstall},
                      ModeCase{"setup", StubMode::kInstall}));

TEST(MakeStubArgumentsTest, ArgumentZeroIsTheModuleNotTheFirstWord) {
  // Unescaped, the command line reads fake.exe REMOVE "C:\t\P\". The backslash before the closing
  // quote is plain text and does not escape the quote, so argument 2 keeps it.
  const StubArguments args = MakeStubArguments("C:\\Real Folder\\Package.exe", "fake.exe REMOVE \"C:\\t\\P\\\"");
  EXPECT_EQ(args.program, "C:\\Real Folder\\Package.exe");
  EXPECT_EQ(args.arg1, "REMOVE");
  EXPECT_EQ(args.arg2, "C:\\t\\P\\");
  EXPECT_EQ(args.arg3, "");
}

TEST(MakeStubArgumentsTest, QuotedProgramNameWithBlanksIsSkippedWhole) {
  // Ending the program name at its first blank would leave b\s.exe" as argument 1 and push 123
  // into argument 2.
  const StubArguments args = MakeStubArguments("C:\\a b\\s.exe", "\"C:\\a b\\s.exe\" 123 RD \"C:\\out dir\\\"");
  EXPECT_EQ(args.arg1, "123");
  EXPECT_EQ(args.arg2, "RD");
  EXPECT_EQ(args.arg3, "C:\\out dir\\");
}

TEST(MakeStubArgumentsTest, UnquotedProgramNameEndsAtTheFirstSeparator) {
  // The separator here is a tab, which must end the program name just as a blank does.
  const StubArguments args = MakeStubArguments("C:\\s.exe", "C:\\s.exe\tSIZE");
  EXPECT_EQ(args.arg1, "SIZE");
}

TEST(MakeStubArgumentsTest, MissingArgumentsAreEmpty) {
  // Trailing blanks alone must not produce an argument.
  const StubArguments args = MakeStubArguments("C:\\s.exe", "C:\\s.exe   ");
  EXPECT_EQ(args.arg1, "");
  EXPECT_EQ(args.arg2, "");
  EXPECT_EQ(args.arg3, "");
}

TEST(RunStubTest, SizeReportsOwnFileSizePlusOne) {
  ScratchFolder folder;
  MakeSparseFile(folder / "Package.exe", 493608);
  os::host::SetModuleFileName(folder / "Package.exe");
  // The folder differs from the module's, so the right size can only come from the module file
  // name.
  os::host::SetCommandLine("\"C:\\somewhere else\\Package.exe\" SIZE");
  BoxRecorder boxes;
  RunStub();
  // This has to be an ASSERT: the next lines index the first box, which must exist.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0], "493609");
  EXPECT_EQ(boxes.captions[0], "Dialog");
}

TEST(RunStubTest, VRemoveInAnyCaseDoesNothingAndReturns) {
  for (const char* line : {"morvik_r.exe VREMOVE", "morvik_r.exe vremove", "morvik_r.exe Vremove x y"}) {
    os::host::SetModuleFileName("/nonexistent/morvik_r.exe");
    os::host::SetCommandLine(line);
    // A fresh recorder for each command line keeps boxes of one pass out of the next.
    BoxRecorder boxes;
    RunStub();  // returning at all is the point: no exit, no fatal report
    EXPECT_TRUE(boxes.boxes.empty()) << line;
  }
}

}  // namespace
}  // namespace morvik
