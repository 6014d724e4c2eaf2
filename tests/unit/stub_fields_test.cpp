// The three stub fields: contents as built, whole-field offset conversion, and the "|" and "*"
// markers of the setup command.
#include "driver/stub_fields.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "os/system.h"

namespace morvik {
namespace {

// Checks the built-in contents of the stub fields and the functions that interpret them.
// ConvertFieldNumber accepts or rejects a field as a whole, and ConvertPayloadOffset turns a
// rejection into a FatalError. ParseSetupCommand and GetRunPromptMode each read the same untouched
// setup field, one for the command and one for the prompt mode. This helper passes the length
// explicitly so that NUL bytes inside a field survive into the Text.
Text T(const std::string& s) { return Text(s.c_str(), s.size()); }

TEST(StubFieldsTest, ContentsAsBuiltAtFullLength) {
  EXPECT_EQ(PayloadOffsetFieldText(), "493609");
  // Both text fields are 128 characters long, 7 + 121 here and 9 + 119 below, and the filler is
  // part of the contents.
  EXPECT_EQ(InstallDirFieldText(), T("INSTALL" + std::string(121, '0')));
  EXPECT_EQ(SetupCommandFieldText(), T("SETUP.EXE" + std::string(119, ' ')));
  EXPECT_EQ(PayloadOffsetValue(), 493609);
}

struct ConvertCase {
  std::string field;
  bool converts;
  // Compared only when `converts` is true, so the 0 in the failing rows asserts nothing.
  int32_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// The brackets make leading and trailing blanks visible in a failure.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << "[" << c.field << "]"; }

class ConvertFieldNumberTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertFieldNumberTest, WholeFieldOrNothing) {
  const ConvertCase& c = GetParam();
  // No row expects 12345, so a conversion that reports success without storing a result is caught.
  int32_t value = 12345;
  EXPECT_EQ(ConvertFieldNumber(T(c.field), &value), c.converts) << "[" << c.field << "]";
  if (c.converts) {
    EXPECT_EQ(value, c.value) << "[" << c.field << "]";
  }
}

// Leading blanks, leading zeros and one sign directly before the digits are accepted. Length is no
// limit, only the value is, which is why the long zero-padded minimum passes. The wrapping rows
// are chosen to look harmless after overflow: 4294967297 would become 1 and 21474836470 would
// become -10.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertFieldNumberTest,
    ::testing::Values(ConvertCase{"493609", true, 493609}, ConvertCase{"000001", true, 1},
                      ConvertCase{"000000", true, 0}, ConvertCase{"     1", true, 1}, ConvertCase{"  0012", true, 12},
                      ConvertCase{"-00001", true, -1}, ConvertCase{"    -5", true, -5},
                      ConvertCase{"-99999", true, -99999}, ConvertCase{"+00005", true, 5},
                      ConvertCase{"2147483647", true, 2147483647}, ConvertCase{"-2147483648", true, INT32_MIN},
                      // Trailing or inner blanks, other blank-like bytes and every non-digit fail.
                      ConvertCase{"49360 ", false, 0}, ConvertCase{"4936 9", false, 0}, ConvertCase{"      ", false, 0},
                      ConvertCase{"", false, 0}, ConvertCase{"\t00001", false, 0},
                      ConvertCase{std::string("00001\0", 6), false, 0}, ConvertCase{"49360x", false, 0},
                      ConvertCase{"ABCDEF", false, 0}, ConvertCase{"$00001", false, 0}, ConvertCase{"0x0001", false, 0},
                      ConvertCase{"1e5   ", false, 0}, ConvertCase{"-     ", false, 0}, ConvertCase{"- 0001", false, 0},
                      ConvertCase{"--0001", false, 0}, ConvertCase{"+-0001", false, 0},
                      // Beyond 32 bits.
                      ConvertCase{"2147483648", false, 0}, ConvertCase{"-2147483649", false, 0},
                      ConvertCase{"99999999999999999999", false, 0},
                      // Numbers that wrap to a small one in 32 bits must still fail.
                      ConvertCase{"4294967297", false, 0}, ConvertCase{"-4294967296", false, 0},
                      ConvertCase{"21474836470", false, 0}, ConvertCase{"-0000000002147483648", true, INT32_MIN}));

TEST(ConvertPayloadOffsetTest, UnconvertibleFieldEndsWithConversionError) {
  try {
    ConvertPayloadOffset("49360 ");
    FAIL() << "no fatal report";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.kind, "EConvertError");
    // The message quotes the field unchanged, trailing blank included.
    EXPECT_EQ(e.message, "'49360 ' is not a valid integer value");
  }
}

struct SetupCase {
  std::string field;
  std::string command;
  // 2 when the field holds a star anywhere, otherwise 1.
  int promptMode;
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << "[" << c.field << "]"; }

class SetupCommandTest : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupCommandTest, MarkersAndTrimming) {
  const SetupCase& c = GetParam();
  const Text field = T(c.field);
  const Text command = ParseSetupCommand(field);
  // Built with the size, so NUL bytes left at the end of the command would make the comparison
  // fail.
  EXPECT_EQ(std::string(command.c_str(), command.size()), c.command) << "[" << c.field << "]";
  // Needs the original field, because parsing has already removed the star from the command.
  EXPECT_EQ(GetRunPromptMode(field), c.promptMode) << "[" << c.field << "]";
}

// Everything through the first bar goes, then the first star in the rest, then the blanks at both
// ends. "a*|b*c" becomes "b*c" and then "bc"; "pre|fix|*" becomes "fix|*" and then "fix|". Later
// bars and stars are kept, as in "y|z" and "a*b". Trimming has to follow the removal of the star,
// or "|  *  setup.exe" would keep the blanks behind it. NUL and tab are trimmed like blanks.
INSTANTIATE_TEST_SUITE_P(Table, SetupCommandTest,
                         ::testing::Values(SetupCase{MORVIK_SETUP_COMMAND_AS_BUILT, "SETUP.EXE", 1},
                                           SetupCase{"a*|b*c" + std::string(122, ' '), "bc", 2},
                                           SetupCase{"Product|*setup.exe /q   ", "setup.exe /q", 2},
                                           SetupCase{"  run.exe  ", "run.exe", 1}, SetupCase{"x|y|z", "y|z", 1},
                                           SetupCase{"a**b", "a*b", 2}, SetupCase{"|", "", 1}, SetupCase{"*", "", 2},
                                           SetupCase{std::string(128, ' '), "", 1},
                                           // A star in the discarded prefix still means "start without asking".
                                           SetupCase{"*a|b", "b", 2}, SetupCase{"|  *  setup.exe", "setup.exe", 2},
                                           SetupCase{std::string("setup.exe\0\0\0\t", 13), "setup.exe", 1},
                                           SetupCase{"pre|fix|*", "fix|", 2}));

}  // namespace
}  // namespace morvik
