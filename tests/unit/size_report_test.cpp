// The SIZE mode and its helpers: the directory-search size (missing, folders, wildcards, sizes
// past 2 GiB as signed low 32 bits) and the box that shows the size plus 1.
#include "driver/size_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver/stub_arguments.h"
#include "os/host/host_hooks.h"
#include "tests/support/box_recorder.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"

namespace morvik {
namespace {

using testing::BoxRecorder;
using testing::MakeSparseFile;
using testing::ScratchFolder;
using testing::StubPath;

// Checks the size lookup and the box that reports its result, using files of chosen sizes in a
// scratch folder. GetFileSizeByName answers with a signed 32-bit number and gives 0 for a missing
// name, a folder or an empty name, so 0 alone does not tell an empty file from an absent one.
// RunSizeReport takes the path from the stub arguments and shows that number plus 1, which
// BoxRecorder captures.
TEST(GetFileSizeByNameTest, SizesOfFilesFoldersAndMissingNames) {
  ScratchFolder folder;
  MakeSparseFile(folder / "stub.exe", 493608);
  MakeSparseFile(folder / "empty.bin", 0);
  mkdir((folder / "sub").c_str(), 0755);
  EXPECT_EQ(GetFileSizeByName(StubPath(folder / "stub.exe")), 493608);
  EXPECT_EQ(GetFileSizeByName(StubPath(folder / "empty.bin")), 0);
  EXPECT_EQ(GetFileSizeByName(StubPath(folder / "sub")), 0);
  EXPECT_EQ(GetFileSizeByName(StubPath(folder / "missing.exe")), 0);
  EXPECT_EQ(GetFileSizeByName(StubPath(folder / "no-such-folder/stub.exe")), 0);
  EXPECT_EQ(GetFileSizeByName(""), 0);
}

TEST(GetFileSizeByNameTest, WildcardsResolvedBySearch) {
  ScratchFolder folder;
  MakeSparseFile(folder / "setup-1.2.exe", 4321);
  EXPECT_EQ(GetFileSizeByName(StubPath(folder / "setup-*.exe")), 4321);
  // Each question mark stands for one character, here the 1 and the 2.
  EXPECT_EQ(GetFileSizeByName(StubPath(folder / "setup-?.?.exe")), 4321);
  EXPECT_EQ(GetFileSizeByName(StubPath(folder / "*.zip")), 0);
}

TEST(GetFileSizeByNameTest, LargeFilesGiveLow32BitsAsSignedNumber) {
  ScratchFolder folder;
  const struct {
    uint64_t size;
    // The low 32 bits read as signed: 0x80000007 becomes INT32_MIN + 7, and 0x100000005 loses its
    // top bit and becomes 5.
    int32_t reported;
  } cases[] = {{0x7FFFFFFFull, INT32_MAX},
               {0x80000000ull, INT32_MIN},
               {0x80000007ull, INT32_MIN + 7},
               {0xFFFFFFFFull, -1},
               {0x100000005ull, 5}};
  for (const auto& c : cases) {
    MakeSparseFile(folder / "big.bin", c.size);
    EXPECT_EQ(GetFileSizeByName(StubPath(folder / "big.bin")), c.reported) << std::hex << c.size;
  }
}

TEST(ShowInfoBoxTest, CaptionDialogInformationIconOkOnly) {
  BoxRecorder boxes;
  ShowInfoBox("hello");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0], "hello");
  EXPECT_EQ(boxes.captions[0], "Dialog");
  // 64 is the information icon; the OK-only button set adds 0.
  EXPECT_EQ(boxes.types[0], 64u);
}

// Returns the text of the single box. With any other count it returns something like "<0 boxes>",
// which equals no decimal number, so the caller's comparison fails and shows the count.
std::string SizeShownFor(const std::string& hostPath) {
  StubArguments args;
  args.program = StubPath(hostPath);
  args.arg1 = "SIZE";
  // Has to exist before the report runs, or the box would not be recorded.
  BoxRecorder boxes;
  RunSizeReport(args);
  if (boxes.boxes.size() != 1) return "<" + std::to_string(boxes.boxes.size()) + " boxes>";
  EXPECT_EQ(boxes.captions[0], "Dialog");
  EXPECT_EQ(boxes.types[0], 64u);
  return boxes.boxes[0];
}

// The 1 is added to the signed result: 0xFFFFFFFF reads as -1 and shows "0", and 0x80000000 reads
// as -2147483648 and shows "-2147483647".
TEST(RunSizeReportTest, ShowsSizePlusOneAsPlainDecimal) {
  ScratchFolder folder;
  const struct {
    uint64_t size;
    const char* shown;
  } cases[] = {{493608, "493609"},
               {0, "1"},
               {999998, "999999"},
               {1234567, "1234568"},
               {0xFFFFFFFFull, "0"},
               {0x80000000ull, "-2147483647"},
               // Widened before adding: no signed overflow at the top of the range.
               {0x7FFFFFFFull, "2147483648"}};
  for (const auto& c : cases) {
    MakeSparseFile(folder / "Package.exe", c.size);
    EXPECT_EQ(SizeShownFor(folder / "Package.exe"), c.shown) << c.size;
  }
  // A missing file counts as 0, so it shows the same "1" as an empty one.
  EXPECT_EQ(SizeShownFor(folder / "gone.exe"), "1");
}

}  // namespace
}  // namespace morvik
