// A path's folder part, name part and extension, split where the system splits them: never at
// the trail byte of a double-byte character.
#include "os/path_parts.h"

#include <gtest/gtest.h>

#include <string>

#include "os/fatal.h"
#include "os/host/host_hooks.h"
#include "os/host/path_hooks.h"
#include "os/system.h"
#include "tests/support/host_hooks_fixture.h"

namespace morvik {
namespace {

class PathPartsTest : public testing::HostHooksFixture {};

std::string Str(const Text& t) { return std::string(t.c_str(), t.size()); }

TEST_F(PathPartsTest, StripExtensionDropsOnlyTheLastExtensionOfTheNamePart) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"SETUP.EXE", "SETUP"},
      {"a.b.c", "a.b"},
      {"name.", "name"},
      {".cfg", ""},
      {"setup", "setup"},
      {"old.dir\\setup", "old.dir\\setup"},
      {"C:.x", "C:"},
      {"C:x", "C:x"},
      {"", ""},
      {"Package.exe", "Package"},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(StripExtension(c.name)), c.expected) << c.name;
}

TEST_F(PathPartsTest, StripExtensionNeverTakesADoubleByteTrailForASeparator) {
  // Shift-JIS: 0x95 0x5C is one character whose second byte is the code of "\".
  os::host::SetLeadBytes(std::string("\x81\x95", 2));
  EXPECT_EQ(Str(StripExtension("dir.x\x95\\name")), "dir");
  EXPECT_EQ(Str(StripExtension("a\x95\\.txt")), "a\x95\\");
  // A lead byte at the very end has no trail byte to swallow.
  EXPECT_EQ(Str(StripExtension("a.b\x95")), "a");
  os::host::SetLeadBytes("");
  EXPECT_EQ(Str(StripExtension("dir.x\x95\\name")), "dir.x\x95\\name");
}

TEST_F(PathPartsTest, FolderAndNamePartsSplitAtTheLastSeparatorOrColon) {
  // Shift-JIS lead bytes for the rows marked so: 0x95 0x5C is one character whose second byte is
  // the code of "\", and 0x81 0x3A one whose second byte is the code of ":".
  const struct {
    bool doubleByte;
    std::string path, folder, name;
  } cases[] = {
      {false, "C:\\Temp\\Pkg\\setup.exe", "C:\\Temp\\Pkg\\", "setup.exe"},
      {false, "C:\\Temp\\Pkg\\", "C:\\Temp\\Pkg\\", ""},
      {false, "C:setup.exe", "C:", "setup.exe"},
      {false, "setup.exe", "", "setup.exe"},
      {false, "", "", ""},
      {false, "a\\b/c", "a\\", "b/c"},                                    // "/" is no separator
      {false, std::string("a\\b\0c", 5), "a\\", std::string("b\0c", 3)},  // nor is a NUL
      // Without lead bytes, the trail byte is taken for the separator.
      {false, "C:\\T\\\x95\\.exe", "C:\\T\\\x95\\", ".exe"},
      {true, "C:\\T\\\x95\\.exe", "C:\\T\\", "\x95\\.exe"},
      {true, "C:\\\x95\\\\Pkg\\", "C:\\\x95\\\\Pkg\\", ""},
      {true, "\x81:x\x81:", "", "\x81:x\x81:"},
      // A lead byte at the very end has no trail byte to swallow.
      {true, "C:\\a\x95", "C:\\", "a\x95"},
  };
  for (const auto& c : cases) {
    os::host::SetLeadBytes(c.doubleByte ? std::string("\x81\x95", 2) : "");
    const Text path(c.path.data(), c.path.size());
    EXPECT_EQ(Str(FolderPart(path)), c.folder) << c.path << (c.doubleByte ? " (double-byte)" : "");
    EXPECT_EQ(Str(NamePart(path)), c.name) << c.path << (c.doubleByte ? " (double-byte)" : "");
  }
}

TEST_F(PathPartsTest, FatalReportNamesAModuleWhoseNameHoldsATrailByteLikeABackslash) {
  os::host::SetLeadBytes(std::string("\x81\x95", 2));
  os::host::SetModuleFileName("C:\\\x95\\Setup.exe");
  try {
    RaiseConvertError("x");
    FAIL() << "no report";
  } catch (const FatalError& e) {
    const std::string report = e.report.c_str();
    EXPECT_EQ(report.rfind("Exception EConvertError in module \x95\\Setup.exe at ", 0), 0u) << report;
  }
}

}  // namespace
}  // namespace morvik
