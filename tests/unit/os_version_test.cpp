// Windows release classification and program starts.
#include "system/os_version.h"

#include <gtest/gtest.h>
#include <string.h>

#include "os/host/process_hooks.h"
#include "system/program_launch.h"
#include "tests/support/host_hooks_fixture.h"

namespace morvik {
namespace {

// Checks three things against the host layer: how a version record becomes a release code, how
// that code is cached, and what a program start passes to the system. The classification table
// hands its records straight to ClassifyOsVersion, while the caching test sets the record in the
// host layer and asks through GetOsVersionCode. The start tests call a function and then read back
// the start the host recorded last, so each check on Last() belongs to the call just before it.
os::VersionRecord Version(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build, const char* sp) {
  os::VersionRecord v = {};
  v.platformId = platform;
  v.majorVersion = major;
  v.minorVersion = minor;
  v.buildNumber = build;
  // The record starts zeroed and the last byte is not written, so a service pack text that is too
  // long is cut but still ends in a NUL.
  strncpy(v.servicePack, sp, sizeof v.servicePack - 1);
  return v;
}

TEST(OsVersionTest, EveryReleaseGetsItsCode) {
  struct Case {
    const char* release;
    os::VersionRecord version;
    int32_t code;
  };
  // For platform 1 the whole build field counts: 0x040A08AE holds 2222 in its low word but gives
  // 3, not the 4 of a plain 2222. Blanks and control bytes around the service pack letter are
  // ignored, and a lone C gives 2 even with build 1111.
  const Case cases[] = {
      {"NT 3.51", Version(2, 3, 51, 1057, ""), 6},
      {"NT 4.0", Version(2, 4, 0, 1381, "Service Pack 6"), 6},
      {"2000", Version(2, 5, 0, 2195, ""), 7},
      {"XP", Version(2, 5, 1, 2600, "Service Pack 3"), 8},
      {"Server 2003 / XP x64", Version(2, 5, 2, 3790, ""), 9},
      {"an unknown 5.x counts as XP", Version(2, 5, 7, 0, ""), 8},
      {"Vista", Version(2, 6, 0, 6002, ""), 10},
      {"7", Version(2, 6, 1, 7601, ""), 10},
      {"8: minor 2 must not give the Server 2003 code", Version(2, 6, 2, 9200, ""), 10},
      {"8.1", Version(2, 6, 3, 9600, ""), 10},
      {"10 / 11", Version(2, 10, 0, 22631, ""), 10},
      {"Me", Version(1, 4, 90, 3000, " "), 5},
      {"98 build field 2222", Version(1, 4, 10, 2222, ""), 4},
      {"98 with the version in the build field's high word is not 2222", Version(1, 4, 10, 0x040A08AE, ""), 3},
      {"98 SE", Version(1, 4, 10, 2222 + 1, " A "), 3},
      {"95 OSR2 letter C with blanks around it", Version(1, 4, 0, 1111, " C "), 2},
      {"95 letter C beats the 1111 build", Version(1, 4, 0, 1111, "C"), 2},
      {"95 letter C between a tab and a control byte", Version(1, 4, 0, 950, "\tC\x01"), 2},
      {"95 two letters C are not the letter C", Version(1, 4, 0, 950, "C C"), 0},
      {"95 C beside a byte above 127 is not the letter C alone", Version(1, 4, 0, 1111, "C\xC3"), 1},
      {"95 lower-case c is not C", Version(1, 4, 0, 950, " c "), 0},
      {"95 build 1111", Version(1, 4, 0, 1111, " B "), 1},
      {"95 build 1111 in the high word too is not 1111", Version(1, 4, 0, 0x04000457, ""), 0},
      {"95 plain", Version(1, 4, 0, 950, ""), 0},
      {"Win32s (platform 0) takes the 95 branch", Version(0, 3, 10, 0, ""), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyOsVersion(c.version), c.code) << c.release;
}

TEST(OsVersionTest, FailedQueryIsNotCachedAndAWorkingOneIsCachedForGood) {
  testing::ResetHostHooks();
  os::host::SetVersionRecord(nullptr);
  // Only the difference from this count is checked, so queries made by earlier tests do not
  // matter.
  const int before = os::host::VersionQueryCount();
  // A failed query gives the caller 0, the same code as plain 95, but leaves the cache at -1 so
  // that the next call asks again.
  EXPECT_EQ(GetOsVersionCode(), 0);
  EXPECT_EQ(g_osVersionCode, -1);
  const os::VersionRecord xp = Version(2, 5, 1, 2600, "");
  os::host::SetVersionRecord(&xp);
  EXPECT_EQ(GetOsVersionCode(), 8);
  const os::VersionRecord vista = Version(2, 6, 0, 6000, "");
  os::host::SetVersionRecord(&vista);
  EXPECT_EQ(GetOsVersionCode(), 8);
  // Three calls make two queries, the failed one and the XP one; the third is answered from the
  // cache and never sees Vista, which would give 10.
  EXPECT_EQ(os::host::VersionQueryCount() - before, 2);
}

class ProgramStartTest : public testing::HostHooksFixture {
 protected:
  // Needs at least one recorded start, because back() on an empty list is undefined.
  const os::host::StartedProgram& Last() { return os::host::StartedPrograms().back(); }
};

// Trailing blanks of the arguments are dropped and leading ones kept: "/q  " ends the line as /q,
// while " /a /b" follows the separating blank with its own. Empty arguments add no blank at all.
TEST_F(ProgramStartTest, ProgramIsQuotedSoABlankInItsPathCannotStartAnotherProgram) {
  const struct {
    const char* program;
    const char* arguments;
    const char* line;
  } cases[] = {
      {"C:\\Program Files\\Tmp\\Pkg\\SETUP.EXE", "", "\"C:\\Program Files\\Tmp\\Pkg\\SETUP.EXE\""},
      {"C:\\T\\SETUP.EXE", "/q  ", "\"C:\\T\\SETUP.EXE\" /q"},
      {"C:\\T\\SETUP.EXE", " /a /b", "\"C:\\T\\SETUP.EXE\"  /a /b"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(StartProgramWithArgs(c.program, c.arguments));
    EXPECT_EQ(Last().how, "CreateProcess");
    EXPECT_EQ(Last().line, c.line);
    EXPECT_EQ(Last().showCommand, 1);
  }
}

// The host's one start result governs both the process and the shell route, so each wrapper has to
// pass the failure on.
TEST_F(ProgramStartTest, FailedStartGivesFalse) {
  os::host::SetStartResult(false);
  EXPECT_FALSE(StartProcess("C:\\missing.exe", 1));
  EXPECT_FALSE(StartProgramWithArgs("C:\\missing.exe", ""));
  EXPECT_FALSE(ShellRunAs("C:\\missing.exe", "", 1));
}

// The shell takes the file as an argument of its own, so a blank in the path needs no quotes.
// hasParameters tells a null parameter pointer from an empty string.
TEST_F(ProgramStartTest, ShellRunAsPassesNullForNoParametersAndTheFileUnquoted) {
  EXPECT_TRUE(ShellRunAs("C:\\Program Files\\SETUP.EXE", "", 1));
  EXPECT_EQ(Last().how, "ShellRunAs");
  EXPECT_EQ(Last().line, "C:\\Program Files\\SETUP.EXE");
  EXPECT_FALSE(Last().hasParameters);
  EXPECT_TRUE(ShellRunAs("", "/x", 5));
  EXPECT_EQ(Last().line, "");
  EXPECT_TRUE(Last().hasParameters);
  EXPECT_EQ(Last().parameters, "/x");
  EXPECT_EQ(Last().showCommand, 5);
}

}  // namespace
}  // namespace morvik
