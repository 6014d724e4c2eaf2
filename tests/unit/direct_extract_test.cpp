// The direct-extract mode "123": source and destination folders, the removal registrations, the
// prompt or the start without asking, and the deletions at the end.
#include "driver/direct_extract.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/folder_removal.h"
#include "os/host/host_hooks.h"
#include "os/host/process_hooks.h"
#include "os/host/registry_hooks.h"
#include "os/host/trace_hooks.h"
#include "os/registry.h"
#include "os/ui.h"
#include "tests/support/box_recorder.h"
#include "tests/support/host_hooks_fixture.h"
#include "tests/support/modes_support.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"

namespace morvik {
namespace {

using testing::FileBytes;
using testing::FileExists;
using testing::PutFile;

// Windows runs the commands stored under this key once, at a later logon. The removal of an
// extraction folder is registered here, one value for each folder.
const char kRunOnce[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// An all-blank field counts as no destination override, so the files go to the folder that holds
// the archive.
const char kBlankField[] = "                                ";

TEST(DirectExtractNamesTest, DestinationOverrideExpandsTheWindowsMarkerInAnyCase) {
  testing::ResetHostHooks();
  const struct {
    const char* field;
    const char* destination;
  } cases[] = {
      {kBlankField, ""},
      {"  D:\\Out\\   ", "D:\\Out\\"},
      {"<WINDIR>\\Temp\\Pkg\\", "C:\\WINDOWS\\Temp\\Pkg\\"},
      {"<windir>\\Temp\\Pkg\\", "C:\\WINDOWS\\Temp\\Pkg\\"},
      {"<WinDir>Temp\\Pkg\\", "C:\\WINDOWS\\Temp\\Pkg\\"},
      {" <WINDIR>   ", "C:\\WINDOWS"},
      {"X<WINDIR>\\Temp\\", "X<WINDIR>\\Temp\\"},
      {"<WINDIR", "<WINDIR"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(DestinationOverride(c.field).c_str()), c.destination) << c.field;
}

TEST(DirectExtractNamesTest, RemovalValueNameIsTheLastFolderOfTheFolderPart) {
  testing::ResetHostHooks();
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Temp\\Pkg\\", "Pkg.uni"}, {"C:\\Temp\\Pkg\\uztemp.zip", "Pkg.uni"},
      {"C:\\Temp\\Pkg", "Temp.uni"},  {"C:\\", ".uni"},
      {"uztemp.zip", ".uni"},         {"D:Pkg\\", "Pkg.uni"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(RemovalValueName(c.path).c_str()), c.name) << c.path;
}

// Each test starts from a stub folder holding a small uztemp.zip and from arguments and fields
// that select a plain run. A test changes what it needs, calls Run once per scenario, and then
// reads the recorded trace, the registry values, the started programs and the files on disk.
class DirectExtractTest : public testing::HostHooksFixture {
 protected:
  void SetUp() override {
    // Removal() expects the removal program in this folder, so the two must change together.
    testing::SetUserTemp("C:\\T");
    // A folder with a blank, so the start must quote the program.
    stubFolder_ = scratch_.path() + "\\My Pkg\\";
    testing::MakeFolder(stubFolder_);
    const std::vector<uint8_t> zip = testing::SmallArchive();
    PutFile(stubFolder_ + "uztemp.zip", std::string(zip.begin(), zip.end()));
    fields_.payloadOffset = "000001";
    fields_.installDir = kBlankField;
    fields_.setupCommand = "SETUP.EXE                ";
    args_.program = (stubFolder_ + "morvik.exe").c_str();
    args_.arg1 = "123";
  }

  // The answer has to be in place before the mode starts, because the prompt is answered within
  // that one call.
  void Run(int answer) {
    testing::TraceBoxesAndTexts(answer);
    RunDirectExtractWith(args_, fields_);
  }
  // Keeps the trace order. rfind with position 0 can match only at the start of the line, so a
  // prefix that appears later in a text is not counted.
  std::vector<std::string> Lines(const char* prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : testing::TraceLines())
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }
  // Returning through c_str() cuts the stored bytes at the first null, so a terminator kept with
  // the value does not disturb the comparison. "(none)" keeps a missing value distinct from an
  // empty one.
  std::string RunOnce(const std::string& name) {
    uint32_t type = 0;
    std::string bytes;
    return os::host::FindRegistryValue(os::kHkeyLocalMachine, kRunOnce, name, &type, &bytes) ? bytes.c_str() : "(none)";
  }
  // The folder ends in a backslash directly before the closing quote. This works because the
  // command line splitting knows no escape character, so the quote still closes the argument and
  // the backslash stays part of the folder.
  std::string Removal(const std::string& folder) { return "\"C:\\T\\morvik_r.exe\" REMOVE \"" + folder + "\""; }
  // The folder a started program begins in, as a host path without a trailing separator.
  static std::string StartFolder(const os::host::StartedProgram& start) {
    std::string folder = os::host::HostPath(start.folder.c_str());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }

  testing::ScratchFolder scratch_;
  // Ends with a backslash, so file names are appended to it directly.
  std::string stubFolder_;
  StubFields fields_;
  StubArguments args_;
};

TEST_F(DirectExtractTest, YesRegistersTheStubFolderAndStartsTheProgramQuoted) {
  Run(os::kIdYes);
  EXPECT_EQ(FileBytes(stubFolder_ + "SETUP.EXE"), "MZ setup program");
  // The number after the title is the style of the message box: 4 offers Yes and No, and 0 in the
  // report without a program offers only OK.
  const std::string question =
      "MessageBox Installer 4: All files have been extracted to " + stubFolder_ + ", run SETUP.EXE now?";
  EXPECT_EQ(Lines("MessageBox"), std::vector<std::string>{question});
  EXPECT_EQ(RunOnce("My Pkg.uni"), Removal(stubFolder_));
  EXPECT_EQ(Lines("RegSetValue").size(), 1u) << "nothing is registered before extraction without an override";
  // Asserted, not just expected, because the next lines index the first element.
  ASSERT_EQ(os::host::StartedPrograms().size(), 1u);
  EXPECT_EQ(os::host::StartedPrograms()[0].how, "WinExec");
  EXPECT_EQ(os::host::StartedPrograms()[0].line, "\"" + stubFolder_ + "SETUP.EXE\"");
  EXPECT_EQ(os::host::StartedPrograms()[0].showCommand, 1);
  // The extraction of docs/readme.txt left the current folder in docs; the program starts in
  // the folder it was extracted to all the same.
  EXPECT_EQ(StartFolder(os::host::StartedPrograms()[0]), scratch_.path() + "/My Pkg");
  EXPECT_TRUE(FileExists(stubFolder_ + "uztemp.zip")) << "nothing is deleted without argument 2";
}

// Refusing the start does not end the mode early: the deletions asked for by argument 2 still run.
// They cover the archive and the named file, but not the files just extracted.
TEST_F(DirectExtractTest, NoStartsAndRegistersNothingButStillDeletesTheNamedFiles) {
  args_.arg2 = "morvik.exe";
  // The file has to exist beforehand, or its absence after the run would prove nothing.
  PutFile(stubFolder_ + "morvik.exe", "stub");
  Run(os::kIdNo);
  EXPECT_TRUE(os::host::StartedPrograms().empty());
  EXPECT_TRUE(Lines("RegSetValue").empty());
  EXPECT_FALSE(FileExists(stubFolder_ + "uztemp.zip"));
  EXPECT_FALSE(FileExists(stubFolder_ + "morvik.exe"));
  EXPECT_TRUE(FileExists(stubFolder_ + "SETUP.EXE"));
}

// The program name follows the bar, and a star before it suppresses the question. The answer is
// set to No so that a prompt shown by mistake would also prevent the start.
TEST_F(DirectExtractTest, StarInTheFieldStartsWithoutAsking) {
  fields_.setupCommand = "Setup|*SETUP.EXE          ";
  Run(os::kIdNo);
  EXPECT_TRUE(Lines("MessageBox").empty());
  ASSERT_EQ(os::host::StartedPrograms().size(), 1u);
  EXPECT_EQ(os::host::StartedPrograms()[0].line, "\"" + stubFolder_ + "SETUP.EXE\"");
}

// After the bar and the star only blanks remain, so there is no program to offer. The run ends
// with the report, before the deletions, even though argument 2 names a file.
TEST_F(DirectExtractTest, BlankProgramOnlyReportsTheFolderAndDeletesNothing) {
  fields_.setupCommand = "Prefix|*                 ";
  args_.arg2 = "morvik.exe";
  PutFile(stubFolder_ + "morvik.exe", "stub");
  Run(os::kIdOk);
  EXPECT_EQ(Lines("MessageBox"),
            std::vector<std::string>{"MessageBox Installer 0: All files have been extracted to " + stubFolder_});
  EXPECT_TRUE(os::host::StartedPrograms().empty());
  EXPECT_TRUE(FileExists(stubFolder_ + "uztemp.zip"));
  EXPECT_TRUE(FileExists(stubFolder_ + "morvik.exe"));
}

// RD in argument 2 makes argument 3 the source folder, and without an override that folder is also
// the destination. The stub folder has its own archive, so an extraction from the wrong place
// would show up as SETUP.EXE there.
TEST_F(DirectExtractTest, SourceFolderArgumentExtractsAndEndsWithoutPromptStartOrDeletion) {
  const std::string source = scratch_.path() + "\\src\\";
  testing::MakeFolder(source);
  const std::vector<uint8_t> zip = testing::SmallArchive();
  PutFile(source + "uztemp.zip", std::string(zip.begin(), zip.end()));
  args_.arg2 = "RD";
  args_.arg3 = source.c_str();
  Run(os::kIdYes);
  EXPECT_TRUE(FileExists(source + "docs/readme.txt"));
  EXPECT_FALSE(FileExists(stubFolder_ + "SETUP.EXE"));
  EXPECT_TRUE(Lines("MessageBox").empty());
  EXPECT_TRUE(os::host::StartedPrograms().empty());
  EXPECT_TRUE(FileExists(source + "uztemp.zip"));
  EXPECT_TRUE(Lines("RegSetValue").empty());
}

// Creating docs\ moves the current folder; a relative source or destination read after that
// would name another place ("Write error!" for the entries behind it, or files in the wrong
// folder). Both are resolved against the caller's folder before anything is extracted.
TEST_F(DirectExtractTest, RelativeFoldersAreResolvedAgainstTheCallersFolderBeforeExtracting) {
  const std::vector<uint8_t> zip = testing::SmallArchive(2);  // more0.txt, more1.txt behind docs
  // The mode reports folders with backslashes, while chdir and the host file checks use the slash
  // form, so the test keeps both spellings of the scratch path.
  std::string backslashed = scratch_.path();
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  const struct {
    const char* what;
    const char* rdFolder;     // argument 3 after "RD"; null: no "RD"
    const char* installDir;   // the destination field
    const char* extractedTo;  // below the scratch folder
  } cases[] = {
      {"RD with a relative folder", "src\\", kBlankField, "src"},
      {"RD with an empty folder: the caller's folder", "", kBlankField, ""},
      {"relative destination", nullptr, "Install\\          ", "Install"},
      {"relative destination with dots", nullptr, ".\\deep\\..\\Out\\", "Out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Boxes, registrations and started programs of the previous row would otherwise be counted
    // again in this one. The reset also makes it necessary to set the temp folder anew.
    testing::ResetHostHooks();
    testing::SetUserTemp("C:\\T");
    // The previous row's extraction moved the current folder into docs, so the relative names need
    // their starting point restored.
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
    // The archive goes where each row will look for it: the named folder or the scratch folder
    // itself for RD, and the stub folder for the rows that test only a destination.
    const std::string source = c.rdFolder ? scratch_ / c.rdFolder : stubFolder_;
    testing::MakeFolder(source);
    PutFile(source + "/uztemp.zip", std::string(zip.begin(), zip.end()));
    args_.arg2 = c.rdFolder ? "RD" : "";
    args_.arg3 = c.rdFolder ? c.rdFolder : "";
    fields_.installDir = c.installDir;
    Run(os::kIdYes);

    const std::string out = scratch_ / c.extractedTo;
    for (const char* name : {"SETUP.EXE", "docs/readme.txt", "more0.txt", "more1.txt"})
      EXPECT_TRUE(FileExists(out + "/" + name)) << name;
    EXPECT_FALSE(FileExists(out + "/docs/more0.txt")) << "written relative to the moved current folder";
    // The RD rows stop after extracting, so there is no question, registration or start to
    // compare.
    if (c.rdFolder) {
      EXPECT_TRUE(Lines("MessageBox").empty());
      continue;
    }
    // The folder in full form everywhere: the question, the registration, the start.
    const std::string outFull = backslashed + "\\" + c.extractedTo + "\\";
    EXPECT_EQ(Lines("MessageBox"),
              std::vector<std::string>{"MessageBox Installer 4: All files have been extracted to " + outFull +
                                       ", run SETUP.EXE now?"});
    EXPECT_EQ(RunOnce(std::string(c.extractedTo) + ".uni"), Removal(outFull));
    ASSERT_EQ(os::host::StartedPrograms().size(), 1u);
    EXPECT_EQ(os::host::StartedPrograms()[0].line, "\"" + outFull + "SETUP.EXE\"");
    EXPECT_EQ(StartFolder(os::host::StartedPrograms()[0]), out);
  }
}

// With an override two folders need removal: the source, registered before extraction starts, and
// the destination, registered once the program is to be started.
TEST_F(DirectExtractTest, WindowsFolderOverrideRegistersTheSourceFirstAndExtractsThere) {
  const std::string windows = scratch_.path() + "\\WIN";
  // Points the marker into the scratch folder, so the expanded destination is a real folder that
  // the test can fill and inspect.
  os::host::SetWindowsDirectory(windows);
  fields_.installDir = "<windir>\\Temp\\Dest\\                ";
  args_.arg2 = "extra.txt";
  const std::string dest = windows + "\\Temp\\Dest\\";
  testing::MakeFolder(dest);
  PutFile(dest + "extra.txt", "x");
  // These bytes are no ZIP file, so a run that wrongly read its archive from the destination would
  // extract nothing. The file also serves to show which folder's uztemp.zip is deleted at the end.
  PutFile(dest + "uztemp.zip", "stale copy");
  Run(os::kIdYes);

  const std::vector<std::string> trace = testing::TraceLines();
  // Guards the two indexed reads below against a shorter trace.
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0], "RegSetValue HKLM\\" + std::string(kRunOnce) + " My Pkg.uni=" + Removal(stubFolder_))
      << "the source folder is registered before the extracting window shows";
  EXPECT_EQ(trace[1].rfind("CreateWindow", 0), 0u);
  EXPECT_EQ(FileBytes(dest + "SETUP.EXE"), "MZ setup program");
  EXPECT_EQ(RunOnce("Dest.uni"), Removal(dest));
  EXPECT_EQ(os::host::StartedPrograms()[0].line, "\"" + dest + "SETUP.EXE\"");
  // The deletions name files in the destination; the archive in the source folder stays.
  EXPECT_FALSE(FileExists(dest + "uztemp.zip"));
  EXPECT_FALSE(FileExists(dest + "extra.txt"));
  EXPECT_TRUE(FileExists(stubFolder_ + "uztemp.zip"));
}

TEST_F(DirectExtractTest, MissingArchiveEndsAfterTheExtractionsOwnMessage) {
  // This folder is never created, so no archive can be found beside the program.
  args_.program = (scratch_.path() + "\\empty\\morvik.exe").c_str();
  Run(os::kIdYes);
  const std::vector<std::string> boxes = Lines("MessageBox");
  // Exactly one box means that the failed extraction is not followed by the question, although the
  // prepared answer is Yes.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("uztemp.zip is not found or not a ZIP file!"), std::string::npos);
  EXPECT_TRUE(os::host::StartedPrograms().empty());
  EXPECT_TRUE(Lines("RegSetValue").empty());
}

TEST_F(DirectExtractTest, ExtractingWindowIsShownAroundTheExtractionAndHiddenAfter) {
  Run(os::kIdNo);
  const std::vector<std::string> trace = testing::TraceLines();
  // Windows are labelled with the text they were created with, so #2 is still called 0% complete
  // in the lines that set 50% and 100%. The final ShowWindow with 0 hides the parent window, which
  // takes its label with it.
  const std::vector<std::string> expectedStart = {
      "CreateWindow #1 \"Installer\" #32770 style=00800000 at 387,359 size 250x75 parent=desktop",
      "CreateWindow #2 \"Extracting, 0% complete\" STATIC style=50000000 at 15,10 size 250x20 parent=#1 \"Installer\"",
      "ShowWindow #1 \"Installer\" 1",
      "ShowWindow #2 \"Extracting, 0% complete\" 1",
      "UpdateWindow #1 \"Installer\"",
      "SetText #2 \"Extracting, 0% complete\": Extracting, 50% complete",
      "SetText #2 \"Extracting, 0% complete\": Extracting, 100% complete",
      "ShowWindow #1 \"Installer\" 0",
  };
  // The range below would reach past the end of a shorter trace. Only the beginning is compared,
  // because the question and later steps add further lines.
  ASSERT_GE(trace.size(), expectedStart.size());
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + expectedStart.size()), expectedStart);
}

}  // namespace
}  // namespace morvik
