// Entry names the engine skips: every form that would leave the destination folder or open a
// Windows device instead of a file.
#include "zip/safe_name.h"

#include <gtest/gtest.h>

#include <string>

namespace morvik {
namespace {

TEST(DeviceName, WindowsDevicesInAnyCaseWithOrWithoutExtension) {
  struct Case {
    const char* component;
    bool device;
  } cases[] = {
      {"CON", true},          {"con.txt", true},  {"Nul .log", true},    {"aux", true},         {"PRN.a.b", true},
      {"COM1", true},         {"lpt9.txt", true}, {"COM\xB9", true},     {"com\xB2.txt", true}, {"LPT\xB3", true},
      {"lpt\xB9 .dat", true}, {"CONIN$", true},   {"conout$.txt", true}, {"Clock$", true},      {"CONIN$ .x", true},
      {"COM0", false},        {"COM\xB4", false}, {"COM\xB0", false},    {"LPT10", false},      {"CONIN", false},
      {"CONOUT", false},      {"CLOCK", false},   {"CLOCK$$", false},    {"console", false},    {"CONIN$x", false},
      {"xCON", false},        {"COM", false},     {"", false},           {".CON", false},       {"conout$s.txt", false},
  };
  for (const Case& c : cases) {
    const std::string s = c.component;
    EXPECT_EQ(IsDeviceName(s.data(), s.data() + s.size()), c.device) << s;
    // The same rule holds for the folder parts of a path.
    EXPECT_EQ(IsSafeEntryName(("dir\\" + s + "\\file").c_str()), !c.device) << s;
  }
}

}  // namespace
}  // namespace morvik
