// The REMOVE mode: which folders its guard lets it delete, and the whole road from the RunOnce
// command through the dispatcher to the deleted folder.
#include "driver/cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "driver/dispatch.h"
#include "driver/folder_removal.h"
#include "driver/stub_arguments.h"
#include "os/host/host_hooks.h"
#include "os/host/registry_hooks.h"
#include "os/host/trace_hooks.h"
#include "os/registry.h"
#include "tests/support/host_hooks_fixture.h"
#include "tests/support/modes_support.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"

namespace morvik {
namespace {

using testing::AnythingAt;
using testing::FileExists;
using testing::FolderExists;
using testing::PutFile;

class CleanupModeTest : public testing::HostHooksFixture {};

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

// Since XP TEMP lies in the user's profile. The guard takes the TEMP folder as the install run
// reads it, and allows only what lies strictly inside it, whatever the argument tries.
TEST_F(CleanupModeTest, GuardAlsoAllowsFoldersStrictlyInsideTheUsersTempFolder) {
  testing::SetUserTemp("C:\\Documents and Settings\\Ann\\Local Settings\\Temp");
  const std::string temp = "C:\\Documents and Settings\\Ann\\Local Settings\\Temp";
  const struct {
    std::string folder;
    bool allowed;
  } cases[] = {
      {temp + "\\Package\\", true},
      {"c:\\documents and settings\\ann\\local settings\\temp\\Package\\", true},
      {temp + "\\Package", true},
      {temp + "\\Package\\sub\\", true},
      {"C:/Documents and Settings/Ann/Local Settings/Temp/Package/", true},
      {"C:\\WINDOWS\\Temp\\Pkg\\", true},  // the Windows folder's Temp folder still counts
      // TEMP itself: the work folder of a four-character installer name; it holds everything else.
      {temp + "\\", false},
      {temp, false},
      {temp + "\\\\", false},
      {temp + "\\.\\", false},
      // Beside it, above it, another user's.
      {temp + "2\\Package\\", false},
      {"C:\\Documents and Settings\\Ann\\Local Settings\\", false},
      {"C:\\Documents and Settings\\Ann\\", false},
      {"C:\\Documents and Settings\\Bob\\Local Settings\\Temp\\Package\\", false},
      // Walking out with dots, in any spelling.
      {temp + "\\..\\", false},
      {temp + "\\..\\Application Data\\", false},
      {temp + "\\Package\\..\\..\\..\\My Documents\\", false},
      {temp + "/../../", false},
      {temp + "\\Package\\. .\\", false},
      {temp + "\\...\\", false},
      {temp + "\\.\\Package\\", false},
      // Other ways of writing a path are never taken for TEMP: refused, not resolved.
      {"C:\\DOCUME~1\\Ann\\LOCALS~1\\Temp\\Package\\", false},
      {"\\\\?\\" + temp + "\\Package\\", false},
      {"\\\\localhost\\C$\\Documents and Settings\\Ann\\Local Settings\\Temp\\Package\\", false},
      {"X:\\" + temp + "\\Package\\", false},
      {"D:\\Documents and Settings\\Ann\\Local Settings\\Temp\\Package\\", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRemovableTempFolder(c.folder.c_str()), c.allowed) << c.folder;
}

TEST_F(CleanupModeTest, TempFolderThatIsMissingRelativeOrARootAllowsNothingOfItsOwn) {
  const struct {
    const char* temp;  // null: no TEMP value
    const char* folder;
    bool allowed;
  } cases[] = {
      {"C:\\Users\\Ann\\AppData\\Local\\Temp", "C:\\Users\\Ann\\AppData\\Local\\Temp\\Pkg\\", true},
      {"C:\\TEMP\\", "C:\\TEMP\\Pkg\\", true},
      {"\\\\server\\share\\Temp", "\\\\server\\share\\Temp\\Pkg\\", true},
      // A drive or share root as TEMP: strictly inside it is everything on it.
      {"C:\\", "C:\\Pkg\\", false},
      {"C:\\", "C:\\WINDOWS\\System32\\", false},
      {"\\\\server\\share\\", "\\\\server\\share\\Pkg\\", false},
      // Relative: it would be resolved against whatever folder the cleanup starts in.
      {"Temp", "Temp\\Pkg\\", false},
      {"C:Temp", "C:Temp\\Pkg\\", false},
      {"", "Pkg\\", false},
      {nullptr, "Pkg\\", false},
      {nullptr, "C:\\WINDOWS\\Temp\\Pkg\\", true},
  };
  for (const auto& c : cases) {
    testing::ResetHostHooks();
    if (c.temp) testing::SetUserTemp(c.temp);
    EXPECT_EQ(IsRemovableTempFolder(c.folder), c.allowed) << (c.temp ? c.temp : "(none)") << " " << c.folder;
  }
}

TEST_F(CleanupModeTest, GuardRefusesEverythingWhenTheWindowsFolderIsUnknown) {
  // Too long to fit: the Windows folder reads as empty text, and "\Temp\" must not become the
  // Temp folder of the current drive's root.
  os::host::SetWindowsDirectory("C:\\" + std::string(300, 'w'));
  EXPECT_FALSE(IsRemovableTempFolder("\\Temp\\Pkg\\"));
  EXPECT_FALSE(IsRemovableTempFolder("C:\\Temp\\Pkg\\"));
}

class CleanupOnDiskTest : public CleanupModeTest {
 protected:
  // What the next logon does: registers the folder's removal as the install run does, then runs
  // the command written under RunOnce.
  static void RunRegisteredRemoval(const std::string& folder) {
    RegisterFolderRemoval("Package", folder.c_str());
    uint32_t type = 0;
    std::string command;
    ASSERT_TRUE(os::host::FindRegistryValue(
        os::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Package", &type, &command));
    os::host::SetCommandLine(command.c_str());
    RunStub();
  }

  void SetUp() override {
    CleanupModeTest::SetUp();
    windows_ = scratch_.path() + "\\WINDOWS";
    os::host::SetWindowsDirectory(windows_);
    testing::MakeFolder(windows_ + "\\Temp\\Pkg\\sub");
    PutFile(windows_ + "\\Temp\\Pkg\\setup.exe", "s");
    PutFile(windows_ + "\\Temp\\Pkg\\sub\\data.bin", "d");
    PutFile(windows_ + "\\Temp\\other.tmp", "o");
    testing::MakeFolder(scratch_ / "outside/Sub");
    PutFile(scratch_ / "outside/Sub/precious.txt", "p");
  }
  bool TempIntact() { return FileExists(windows_ + "\\Temp\\other.tmp"); }

  testing::ScratchFolder scratch_;
  std::string windows_;
};

TEST_F(CleanupOnDiskTest, RegisteredCommandRunThroughTheDispatcherDeletesTheWorkFolder) {
  testing::SetUserTemp(windows_ + "\\Temp");
  RunRegisteredRemoval(windows_ + "\\Temp\\Pkg\\");
  EXPECT_FALSE(AnythingAt(windows_ + "\\Temp\\Pkg"));
  EXPECT_TRUE(TempIntact());
}

// The whole road with TEMP in the profile: the RunOnce command the install run registers deletes
// the work folder and nothing else; arguments that try to leave TEMP delete nothing.
class CleanupInProfileTempTest : public CleanupOnDiskTest {
 protected:
  void SetUp() override {
    CleanupOnDiskTest::SetUp();
    temp_ = scratch_.path() + "\\Users\\Ann\\Temp";
    testing::SetUserTemp(temp_);
    testing::MakeFolder(temp_ + "\\Package\\docs");
    PutFile(temp_ + "\\Package\\SETUP.EXE", "s");
    PutFile(temp_ + "\\Package\\docs\\readme.txt", "r");
    PutFile(temp_ + "\\morvik_r.exe", "cleanup copy");
    PutFile(temp_ + "\\other.tmp", "another program's");
    testing::MakeFolder(scratch_ / "Users/Ann/Documents");
    PutFile(scratch_ / "Users/Ann/Documents/letter.txt", "the user's");
    ASSERT_EQ(symlink((scratch_ / "outside").c_str(), (scratch_ / "Users/Ann/Temp/Link").c_str()), 0);
  }
  void ExpectOnlyTheWorkFolderCouldGo(const std::string& what) {
    EXPECT_TRUE(FileExists(temp_ + "\\other.tmp")) << what;
    EXPECT_TRUE(FileExists(temp_ + "\\morvik_r.exe")) << what;
    EXPECT_TRUE(FileExists(scratch_ / "Users/Ann/Documents/letter.txt")) << what;
    EXPECT_TRUE(FileExists(scratch_ / "outside/Sub/precious.txt")) << what;
    EXPECT_TRUE(TempIntact()) << what;
  }
  std::string temp_;
};

TEST_F(CleanupInProfileTempTest, RegisteredCommandDeletesTheWorkFolderAndAttacksDeleteNothing) {
  const std::string attacks[] = {
      temp_ + "\\",
      temp_,
      temp_ + "\\..\\",
      temp_ + "\\..\\Documents\\",
      temp_ + "\\Package\\..\\..\\Documents\\",
      temp_ + "\\Package\\..\\",
      temp_ + "/../Documents/",
      temp_ + "\\Link\\Sub\\",
      scratch_.path() + "\\Users\\Ann\\",
      scratch_.path() + "\\Users\\Ann\\Documents\\",
      scratch_.path() + "\\outside\\",
  };
  for (const std::string& attack : attacks) {
    os::host::SetCommandLine("morvik_r.exe REMOVE \"" + attack + "\"");
    RunStub();
    EXPECT_TRUE(FileExists(temp_ + "\\Package\\docs\\readme.txt")) << attack;
    ExpectOnlyTheWorkFolderCouldGo(attack);
  }
  // A link inside TEMP goes as a link; its target stays.
  RemoveTempFolder((temp_ + "\\Link\\").c_str());
  EXPECT_FALSE(AnythingAt(scratch_ / "Users/Ann/Temp/Link"));
  ExpectOnlyTheWorkFolderCouldGo("the link");

  RunRegisteredRemoval(temp_ + "\\Package\\");
  EXPECT_FALSE(AnythingAt(temp_ + "\\Package"));
  ExpectOnlyTheWorkFolderCouldGo("the registered command");
}

TEST_F(CleanupOnDiskTest, ModeWordMatchesInAnyLetterCaseAndVremoveDoesNothing) {
  for (const char* word : {"Remove", "remove"}) {
    testing::MakeFolder(windows_ + "\\Temp\\Pkg");
    os::host::SetCommandLine(std::string("morvik_r.exe ") + word + " \"" + windows_ + "\\Temp\\Pkg\\\"");
    RunStub();
    EXPECT_FALSE(AnythingAt(windows_ + "\\Temp\\Pkg")) << word;
  }
  testing::MakeFolder(windows_ + "\\Temp\\Pkg");
  for (const char* word : {"VREMOVE", "vremove", "Vremove"}) {
    os::host::ClearTrace();
    os::host::SetCommandLine(std::string("morvik_r.exe ") + word + " \"" + windows_ + "\\Temp\\Pkg\\\"");
    RunStub();
    EXPECT_TRUE(FolderExists(windows_ + "\\Temp\\Pkg")) << word;
    EXPECT_TRUE(os::host::Trace().empty()) << word;
  }
}

TEST_F(CleanupOnDiskTest, RefusedFoldersAreLeftWhole) {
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
  EXPECT_TRUE(FileExists(scratch_ / "outside/Sub/precious.txt"));
  // The link itself: only the link goes.
  RemoveTempFolder((windows_ + "\\Temp\\Link\\").c_str());
  EXPECT_FALSE(AnythingAt(scratch_ / "WINDOWS/Temp/Link"));
  EXPECT_TRUE(FileExists(scratch_ / "outside/Sub/precious.txt"));
  EXPECT_TRUE(TempIntact());
}

}  // namespace
}  // namespace morvik
