// The REMOVE mode: which folders its guard lets it delete, and the whole road from the RunOnce
// command through the dispatcher to the deleted folder.
#include "driver/cleanup_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "driver/dispatch.h"
#include "driver/folder_removal.h"
#include "driver/modes.h"
#include "os/host/host_hooks.h"
#include "os/host/registry_hooks.h"
#include "os/host/trace_hooks.h"
#include "os/registry.h"
#include "tests/support/modes_support.h"

namespace morvik {
namespace {

using modes_test::AnythingAt;
using modes_test::FileExists;
using modes_test::FolderExists;
using modes_test::PutFile;

// Checks the folder guard on path text alone first, then the deletion itself on real files.
// Windows folder, command line, registry and trace are process-wide host state, so the fixture
// resets them both before and after each test. The on-disk fixture moves the Windows folder into a
// scratch tree, where removal is started either by a direct RemoveTempFolder call or by setting a
// command line and running the stub. The disk tests judge by what is left: the target folder, a
// neighbour in Temp and a file outside the Windows folder.
class CleanupModeTest : public ::testing::Test {
 protected:
  void SetUp() override { modes_test::ResetHostSystem(); }
  void TearDown() override { modes_test::ResetHostSystem(); }
};

TEST_F(CleanupModeTest, GuardAllowsOnlyFoldersStrictlyInsideTheWindowsTempFolder) {
  const struct {
    const char* folder;
    bool allowed;
  } cases[] = {
      {"C:\\WINDOWS\\Temp\\Pkg\\", true},
      {"c:\\windows\\temp\\Pkg\\", true},
      {"C:\\WINDOWS\\Temp\\Pkg", true},
      {"C:\\WINDOWS\\Temp\\Pkg\\sub\\", true},
      {"C:\\WINDOWS\\Temp\\Pkg.v1\\", true},
      {"C:/WINDOWS/Temp/Pkg/", true},  // the same folder in the system's full-path form
      {"C:\\WINDOWS\\TEMP2\\Pkg\\", false},
      {"D:\\Stuff\\", false},
      {"C:\\WINDOWS\\Temp", false},
      {"", false},
      {"X:\\C:\\WINDOWS\\Temp\\Pkg\\", false},
      // The Temp folder itself would take every user's temporary files with it.
      {"C:\\WINDOWS\\Temp\\", false},
      {"c:\\windows\\temp\\\\", false},
      // Dot components walk out of Temp (or stay on Temp itself).
      {"C:\\WINDOWS\\Temp\\..\\System32\\", false},
      {"C:\\WINDOWS\\Temp\\Pkg\\..\\..\\System32\\", false},
      {"C:\\WINDOWS\\Temp\\Pkg\\..\\Other\\", false},
      {"C:\\WINDOWS\\Temp\\.\\", false},
      {"C:\\WINDOWS\\Temp\\...\\", false},
      {"C:\\WINDOWS\\Temp\\. .\\", false},
      {"C:\\WINDOWS\\Temp/../System32/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRemovableTempFolder(c.folder), c.allowed) << c.folder;
}

TEST_F(CleanupModeTest, GuardRefusesEverythingWhenTheWindowsFolderIsUnknown) {
  // Too long to fit: the Windows folder reads as empty text, and "\Temp\" must not become the
  // Temp folder of the current drive's root.
  os::host::SetWindowsDirectory("C:\\" + std::string(300, 'w'));
  // With an empty Windows folder the prefix would shrink to "\Temp\", which this path matches.
  EXPECT_FALSE(IsRemovableTempFolder("\\Temp\\Pkg\\"));
  EXPECT_FALSE(IsRemovableTempFolder("C:\\Temp\\Pkg\\"));
}

class CleanupOnDiskTest : public CleanupModeTest {
 protected:
  void SetUp() override {
    // The base reset has to come first, or it could undo the Windows folder set below.
    CleanupModeTest::SetUp();
    windows_ = scratch_.path() + "\\WINDOWS";
    os::host::SetWindowsDirectory(windows_);
    modes_test::MakeFolder(windows_ + "\\Temp\\Pkg\\sub");
    PutFile(windows_ + "\\Temp\\Pkg\\setup.exe", "s");
    PutFile(windows_ + "\\Temp\\Pkg\\sub\\data.bin", "d");
    // Lies beside Pkg, so its loss means that the delete reached Temp itself.
    PutFile(windows_ + "\\Temp\\other.tmp", "o");
    modes_test::MakeFolder(scratch_ / "outside/Sub");
    PutFile(scratch_ / "outside/Sub/precious.txt", "p");
  }
  bool TempIntact() { return FileExists(windows_ + "\\Temp\\other.tmp"); }

  modes_test::Scratch scratch_;
  std::string windows_;
};

TEST_F(CleanupOnDiskTest, RegisteredCommandRunThroughTheDispatcherDeletesTheWorkFolder) {
  modes_test::SetUserTemp(windows_ + "\\Temp");
  RegisterFolderRemoval("Package", (windows_ + "\\Temp\\Pkg\\").c_str());
  uint32_t type = 0;
  std::string command;
  // The command is read back as registered, so its mode word and quoting are tested together with
  // the dispatcher's parsing.
  ASSERT_TRUE(os::host::FindRegistryValue(
      os::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Package", &type, &command));
  os::host::SetCommandLine(command.c_str());
  RunStub();
  EXPECT_FALSE(AnythingAt(windows_ + "\\Temp\\Pkg"));
  EXPECT_TRUE(TempIntact());
}

TEST_F(CleanupOnDiskTest, ModeWordMatchesInAnyLetterCaseAndVremoveDoesNothing) {
  for (const char* word : {"Remove", "remove"}) {
    modes_test::MakeFolder(windows_ + "\\Temp\\Pkg");
    // The text ends in Pkg\" and the usual argv rules would take that backslash as escaping the
    // quote; the folder must be found all the same.
    os::host::SetCommandLine(std::string("morvik_r.exe ") + word + " \"" + windows_ + "\\Temp\\Pkg\\\"");
    RunStub();
    EXPECT_FALSE(AnythingAt(windows_ + "\\Temp\\Pkg")) << word;
  }
  modes_test::MakeFolder(windows_ + "\\Temp\\Pkg");
  for (const char* word : {"VREMOVE", "vremove", "Vremove"}) {
    // Drops what earlier steps recorded, so an empty trace below speaks for this run alone.
    os::host::ClearTrace();
    os::host::SetCommandLine(std::string("morvik_r.exe ") + word + " \"" + windows_ + "\\Temp\\Pkg\\\"");
    RunStub();
    EXPECT_TRUE(FolderExists(windows_ + "\\Temp\\Pkg")) << word;
    EXPECT_TRUE(os::host::Trace().empty()) << word;
  }
}

TEST_F(CleanupOnDiskTest, RefusedFoldersAreLeftWhole) {
  // The last path climbs from Pkg to Temp, to WINDOWS, to the scratch root, and then down into
  // outside.
  for (const std::string& folder :
       {windows_ + "\\Temp\\", windows_ + "\\Temp\\Pkg\\..\\", windows_ + "\\Temp", windows_ + "\\Temp2\\Pkg\\",
        std::string(""), windows_ + "\\Temp\\Pkg\\..\\..\\..\\outside\\"}) {
    RemoveTempFolder(folder.c_str());
    EXPECT_TRUE(FileExists(windows_ + "\\Temp\\Pkg\\sub\\data.bin")) << folder;
    EXPECT_TRUE(TempIntact()) << folder;
    EXPECT_TRUE(FileExists(scratch_ / "outside/Sub/precious.txt")) << folder;
  }
}

TEST_F(CleanupOnDiskTest, LinksInsideTempNeverLeadTheDeleteOutside) {
  ASSERT_EQ(symlink((scratch_ / "outside").c_str(), (scratch_ / "WINDOWS/Temp/Link").c_str()), 0);
  // Through a link on the way: refused.
  RemoveTempFolder((windows_ + "\\Temp\\Link\\Sub\\").c_str());
  // Temp\Link\Sub has the same shape as the allowed Temp\Pkg\sub, so only a look at the disk can
  // tell that it leads out.
  EXPECT_TRUE(FileExists(scratch_ / "outside/Sub/precious.txt"));
  // The link itself: only the link goes.
  RemoveTempFolder((windows_ + "\\Temp\\Link\\").c_str());
  EXPECT_FALSE(AnythingAt(scratch_ / "WINDOWS/Temp/Link"));
  EXPECT_TRUE(FileExists(scratch_ / "outside/Sub/precious.txt"));
  EXPECT_TRUE(TempIntact());
}

}  // namespace
}  // namespace morvik
