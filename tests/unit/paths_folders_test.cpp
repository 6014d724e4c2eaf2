// Path, environment and folder helpers over the host file system and registry.
#include "system/paths_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "os/host/host_hooks.h"
#include "os/host/path_hooks.h"
#include "os/host/registry_hooks.h"
#include "os/registry.h"
#include "os/system.h"
#include "tests/support/host_hooks_fixture.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"

namespace morvik {
namespace {

using testing::FileExists;
using testing::FolderExists;
using testing::PutFile;

// Runs the path, environment and folder helpers against the host's registry, environment and file
// system. The text helpers are checked with small tables, the registry lookups with values put in
// place first, and the folder helpers inside a scratch folder whose real content is examined
// afterwards. Paths handed to the code under test use backslashes below the scratch folder, while
// the checks use forward slashes for the same places. The environment, the registry and the
// current folder are shared state, so a test that depends on one sets it up itself.
class PathsFoldersTest : public testing::HostHooksFixture {
 protected:
};

std::string Str(const Text& t) { return std::string(t.c_str(), t.size()); }

TEST_F(PathsFoldersTest, AddTrailingBackslashAddsExactlyOne) {
  // Empty text stays empty, since a lone backslash would mean the root of the current drive. "C:"
  // does get one, which turns the drive's current folder into its root.
  EXPECT_EQ(Str(AddTrailingBackslash("")), "");
  EXPECT_EQ(Str(AddTrailingBackslash("C:\\T")), "C:\\T\\");
  EXPECT_EQ(Str(AddTrailingBackslash("C:\\T\\")), "C:\\T\\");
  EXPECT_EQ(Str(AddTrailingBackslash("C:")), "C:\\");
}

TEST_F(PathsFoldersTest, TruncateAtNulCutsAtTheFirstNul) {
  // The length of 6 is given so that the bytes behind the first NUL belong to the text; the cut
  // must shorten it to 2 characters.
  Text t("ab\0cd\0", 6);
  TruncateAtNul(t);
  EXPECT_EQ(Str(t), "ab");
  Text plain("abc");
  TruncateAtNul(plain);
  EXPECT_EQ(Str(plain), "abc");
}

TEST_F(PathsFoldersTest, ExpandEnvVarsResolvesReferencesAndLeavesOtherTextAlone) {
  setenv("MORVIK_TEST_PROFILE", "C:\\Users\\Ann", 1);
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"C:\\Temp", "C:\\Temp"},
      {"%MORVIK_TEST_PROFILE%\\Temp", "C:\\Users\\Ann\\Temp"},
      {"%MORVIK_TEST_UNSET_NAME%\\x", "%MORVIK_TEST_UNSET_NAME%\\x"},
  };
  for (const auto& c : cases) {
    Text t(c.in);
    // The text is expanded in place. A name that is not set still counts as success and keeps its
    // percent signs.
    EXPECT_TRUE(ExpandEnvVars(t)) << c.in;
    EXPECT_EQ(Str(t), c.out);
  }
}

TEST_F(PathsFoldersTest, GetTempDirReadsTheUserRegistryValueOnly) {
  setenv("MORVIK_TEST_PROFILE", "C:\\Users\\Ann", 1);
  // A process TEMP that differs from every expected result makes any fallback to it visible in the
  // rows where the key or value is missing.
  setenv("TEMP", "C:\\ProcessTemp", 1);
  // Registry strings are stored with their terminating NUL, so the data carries one and the result
  // must not. The empty value is this NUL alone, and it gets no backslash.
  const std::string nul(1, '\0');
  const struct {
    const char* fault;
    bool key;
    bool value;
    uint32_t type;
    std::string data;
    const char* expected;
  } cases[] = {
      {"expandable value must be expanded and get its backslash", true, true, os::kRegExpandSz,
       "%MORVIK_TEST_PROFILE%\\AppData\\Local\\Temp" + nul, "C:\\Users\\Ann\\AppData\\Local\\Temp\\"},
      {"plain string with references is expanded too", true, true, os::kRegSz, "%MORVIK_TEST_PROFILE%\\T" + nul,
       "C:\\Users\\Ann\\T\\"},
      {"a value ending in a backslash gets no second one", true, true, os::kRegSz, "C:\\T\\" + nul, "C:\\T\\"},
      {"a missing value gives empty text, not the process TEMP", true, false, 0, "", ""},
      {"a missing key gives empty text", false, false, 0, "", ""},
      {"an empty value gives empty text", true, true, os::kRegSz, nul, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Without the reset, a key or value from the row before would still be there and the rows for
    // missing ones would test nothing.
    os::host::ResetRegistry();
    if (c.key) os::host::PutRegistryKey(os::kHkeyCurrentUser, "Environment");
    if (c.value) os::host::PutRegistryValue(os::kHkeyCurrentUser, "Environment", "TEMP", c.type, c.data);
    EXPECT_EQ(Str(GetTempDir()), c.expected);
  }
}

TEST_F(PathsFoldersTest, GetTempDirOfANonStringValueEndsInTheRegistryError) {
  // Four bytes are the right size for a DWORD, so the type alone must cause the error.
  os::host::PutRegistryValue(os::kHkeyCurrentUser, "Environment", "TEMP", os::kRegDword, std::string(4, '\0'));
  try {
    GetTempDir();
    FAIL() << "no registry error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.kind, "ERegistryException");
    EXPECT_EQ(e.message, "Invalid data type for 'TEMP'");
  }
}

TEST_F(PathsFoldersTest, GetWindowsDirGivesEmptyTextWhenThePathDoesNotFit) {
  os::host::SetWindowsDirectory("C:\\WINNT");
  EXPECT_EQ(Str(GetWindowsDir()), "C:\\WINNT");
  // "C:\" and 252 letters make 255 characters, or 256 with the NUL. One letter more no longer fits
  // and must give empty text, not a shortened path that could name another folder.
  const std::string longest = "C:\\" + std::string(252, 'w');  // 255 characters and the NUL fit
  os::host::SetWindowsDirectory(longest);
  EXPECT_EQ(Str(GetWindowsDir()), longest);
  os::host::SetWindowsDirectory(longest + "w");
  EXPECT_EQ(Str(GetWindowsDir()), "");
}

TEST_F(PathsFoldersTest, ForceFoldersCreatesEveryMissingFolderOutermostFirst) {
  testing::ScratchFolder scratch;
  // The host creates one level per call, so the innermost folder exists only if its parents
  // were made before it.
  ForceFolders((scratch.path() + "\\a\\b\\c\\").c_str());
  EXPECT_TRUE(FolderExists(scratch / "a/b/c"));
  // Here a and b already exist and the path has no trailing backslash; the last folder must be
  // made all the same.
  ForceFolders((scratch.path() + "\\a\\b\\d").c_str());
  EXPECT_TRUE(FolderExists(scratch / "a/b/d"));
}

TEST_F(PathsFoldersTest, ForceFoldersLeavesShortPathsAndFilesInTheWayAlone) {
  testing::ScratchFolder scratch;
  char previous[4096];
  ASSERT_TRUE(getcwd(previous, sizeof previous));
  // The paths below are relative, so they are resolved in the scratch folder and cannot leave
  // folders where the tests were started. The old folder is restored at the end because the
  // current folder belongs to the whole process.
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  ForceFolders("ab");
  // Three characters with the backslash, two without it: still too short for anything to be
  // created.
  ForceFolders("ab\\");
  ForceFolders("");
  EXPECT_FALSE(FolderExists(scratch / "ab"));
  PutFile(scratch / "file", "x");
  // A file stands where the parent folder would have to be. It must neither be replaced nor make
  // the call raise an error.
  ForceFolders("file\\sub\\");
  EXPECT_TRUE(FileExists(scratch / "file"));
  EXPECT_FALSE(FolderExists(scratch / "file/sub"));
  ASSERT_EQ(chdir(previous), 0);
}

// A missing path and an empty one give plain false, just like a file.
TEST_F(PathsFoldersTest, IsDirectoryIsTrueForFoldersOnly) {
  testing::ScratchFolder scratch;
  PutFile(scratch / "f", "x");
  EXPECT_TRUE(IsDirectory(scratch.path().c_str()));
  EXPECT_FALSE(IsDirectory((scratch.path() + "\\f").c_str()));
  EXPECT_FALSE(IsDirectory((scratch.path() + "\\missing").c_str()));
  EXPECT_FALSE(IsDirectory(""));
}

// Each test gets a new fixture object and with it a scratch folder of its own, so one test's
// leftovers cannot affect the next.
class DeleteTreeTest : public PathsFoldersTest {
 protected:
  testing::ScratchFolder scratch_;
};

// The read-only file keeps its folder alive, and that folder keeps root alive. The failed delete
// must not end the walk: other.txt beside it still goes, and so does the whole sub branch.
TEST_F(DeleteTreeTest, DeletesEverythingButReadOnlyFilesAndTheFoldersHoldingThem) {
  testing::MakeFolder(scratch_ / "root/sub/deeper");
  testing::MakeFolder(scratch_ / "root/keep");
  PutFile(scratch_ / "root/a.txt", "a");
  // A name that merely begins with a dot must not be passed over together with the "." and ".."
  // entries.
  PutFile(scratch_ / "root/.hidden", "h");
  PutFile(scratch_ / "root/sub/b.txt", "b");
  PutFile(scratch_ / "root/sub/deeper/c.txt", "c");
  PutFile(scratch_ / "root/keep/ro.txt", "r");
  PutFile(scratch_ / "root/keep/other.txt", "o");
  testing::MakeReadOnly(scratch_ / "root/keep/ro.txt");

  DeleteTree((scratch_.path() + "\\root").c_str());

  EXPECT_TRUE(FileExists(scratch_ / "root/keep/ro.txt"));
  EXPECT_FALSE(FileExists(scratch_ / "root/keep/other.txt"));
  EXPECT_FALSE(FileExists(scratch_ / "root/a.txt"));
  EXPECT_FALSE(FileExists(scratch_ / "root/.hidden"));
  EXPECT_FALSE(FolderExists(scratch_ / "root/sub"));
  EXPECT_TRUE(FolderExists(scratch_ / "root/keep"));
}

TEST_F(DeleteTreeTest, TrailingBackslashDeletesTheFolderItself) {
  // A neighbour of root, to show that the deletion stays inside the named folder.
  PutFile(scratch_ / "x", "");
  testing::MakeFolder(scratch_ / "root/sub");
  PutFile(scratch_ / "root/sub/b.txt", "b");
  DeleteTree((scratch_.path() + "\\root\\").c_str());
  EXPECT_FALSE(FolderExists(scratch_ / "root"));
  EXPECT_TRUE(FileExists(scratch_ / "x"));
}

TEST_F(DeleteTreeTest, LinkInsideTheTreeIsRemovedWithoutTouchingItsTarget) {
  testing::MakeFolder(scratch_ / "root");
  testing::MakeFolder(scratch_ / "outside/inner");
  PutFile(scratch_ / "outside/precious.txt", "p");
  PutFile(scratch_ / "outside/inner/also.txt", "p");
  PutFile(scratch_ / "outside.txt", "p");
  // Walking through this link would empty the outside folder. The link itself has to go, though,
  // or root would not be empty and could not be removed.
  ASSERT_EQ(symlink((scratch_ / "outside").c_str(), (scratch_ / "root/link").c_str()), 0);
  ASSERT_EQ(symlink((scratch_ / "outside.txt").c_str(), (scratch_ / "root/filelink").c_str()), 0);

  DeleteTree((scratch_.path() + "\\root").c_str());

  EXPECT_FALSE(FolderExists(scratch_ / "root"));
  EXPECT_TRUE(FileExists(scratch_ / "outside/precious.txt"));
  EXPECT_TRUE(FileExists(scratch_ / "outside/inner/also.txt"));
  EXPECT_TRUE(FileExists(scratch_ / "outside.txt"));
}

TEST_F(DeleteTreeTest, TreeThatIsItselfALinkLosesOnlyTheLink) {
  testing::MakeFolder(scratch_ / "outside");
  PutFile(scratch_ / "outside/precious.txt", "p");
  ASSERT_EQ(symlink((scratch_ / "outside").c_str(), (scratch_ / "root").c_str()), 0);
  // With a trailing separator the system would follow the link to the folder behind it, so the
  // path must be treated as the link's own name.
  DeleteTree((scratch_.path() + "\\root\\").c_str());
  EXPECT_TRUE(FileExists(scratch_ / "outside/precious.txt"));
  EXPECT_FALSE(testing::AnythingAt(scratch_ / "root"));
}

// Only folders are deleted by this call: a path that names a file, nothing or no path at all
// returns without an error.
TEST_F(DeleteTreeTest, FileOrMissingPathIsLeftAlone) {
  PutFile(scratch_ / "file", "f");
  DeleteTree((scratch_.path() + "\\file").c_str());
  DeleteTree((scratch_.path() + "\\missing").c_str());
  DeleteTree("");
  EXPECT_TRUE(FileExists(scratch_ / "file"));
}

}  // namespace
}  // namespace morvik
