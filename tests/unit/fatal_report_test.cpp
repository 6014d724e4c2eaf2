// The fatal-error report: messages by system error number, the box text and its "." rule, and
// what the raising functions put into it (kind, module name, the caller's address).
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "os/fatal.h"
#include "os/host/host_hooks.h"
#include "os/system.h"

namespace morvik {
namespace {

// These tests check the report text in two layers. The first tests call InOutErrorMessage and
// FormatFatalReport directly with fixed arguments, so they can compare whole strings. The
// RaiseTest cases run small raising functions through Catch, which turns the thrown FatalError
// into a value whose kind, message and report can be inspected. They set the module file name
// before raising, because the report quotes its last path component.
TEST(InOutErrorMessageTest, SystemReasonByNumber) {
  // Numbers without a text of their own fall back to "I/O error N": 101 has one, 112 does not. The
  // largest value must print unsigned, not as -1.
  const struct {
    uint32_t code;
    const char* message;
  } cases[] = {{2, "File not found"},
               {3, "Invalid filename"},
               {4, "Too many open files"},
               {5, "File access denied"},
               {100, "Read beyond end of file"},
               {101, "Disk full"},
               {32, "I/O error 32"},
               {112, "I/O error 112"},
               {0, "I/O error 0"},
               {1, "I/O error 1"},
               {4294967295u, "I/O error 4294967295"}};
  for (const auto& c : cases) EXPECT_EQ(InOutErrorMessage(c.code), c.message) << c.code;
}

TEST(FormatFatalReportTest, ExactTextWithDotAdded) {
  EXPECT_EQ(FormatFatalReport("EInOutError", "Package.exe", 0x1A2B, "File not found"),
            "Exception EInOutError in module Package.exe at 00001A2B.\r\nFile not found.\r\n");
}

TEST(FormatFatalReportTest, DotNotDoubledAndNotAddedToEmptyMessage) {
  EXPECT_EQ(FormatFatalReport("EConvertError", "s.exe", 0, "Done."),
            "Exception EConvertError in module s.exe at 00000000.\r\nDone.\r\n");
  // An empty message still keeps its line end, so the text closes with two CRLFs and no dot.
  EXPECT_EQ(FormatFatalReport("EConvertError", "s.exe", 0, ""),
            "Exception EConvertError in module s.exe at 00000000.\r\n\r\n");
  // Only a final "." counts: an inner one or other punctuation gets the dot.
  EXPECT_EQ(FormatFatalReport("E", "s.exe", 0, "a.b!"), "Exception E in module s.exe at 00000000.\r\na.b!.\r\n");
}

TEST(FormatFatalReportTest, AddressIsEightUpperCaseHexDigits) {
  EXPECT_EQ(FormatFatalReport("E", "m", 0xABCDEF, "x"), "Exception E in module m at 00ABCDEF.\r\nx.\r\n");
  EXPECT_EQ(FormatFatalReport("E", "m", 0xFFFFFFFFu, "x"), "Exception E in module m at FFFFFFFF.\r\nx.\r\n");
  EXPECT_EQ(FormatFatalReport("E", "m", 0x789A0000u, "x"), "Exception E in module m at 789A0000.\r\nx.\r\n");
  if (sizeof(uintptr_t) > 4) {
    // Shifting in 64 bits keeps this valid where uintptr_t is narrower. The value is 0x123456789A,
    // of which the report shows the low eight digits.
    const uintptr_t wide = static_cast<uintptr_t>(uint64_t{0x12} << 32 | 0x3456789Au);
    EXPECT_EQ(FormatFatalReport("E", "m", wide, "x"), "Exception E in module m at 3456789A.\r\nx.\r\n");
  }
}

TEST(FormatFatalReportTest, NulInMessageDoesNotCutTheBoxText) {
  static const char kMessage[] = "'4936\0\0' is not a valid integer value";
  // The explicit length keeps both embedded NULs and drops only the literal's terminator. Each NUL
  // comes out as a space.
  const Text report = FormatFatalReport("EConvertError", "s.exe", 0, Text(kMessage, sizeof kMessage - 1));
  EXPECT_EQ(report,
            "Exception EConvertError in module s.exe at 00000000.\r\n'4936  ' is not a valid integer value.\r\n");
  EXPECT_EQ(report.find('\0'), Text::npos);
}

FatalError Catch(void (*raise)()) {
  try {
    raise();
  } catch (const FatalError& e) {
    return e;
  }
  // Reached only if raise() returns normally. The failure is recorded without aborting, since a
  // function returning a value cannot use a fatal assertion.
  ADD_FAILURE() << "no fatal report";
  return FatalError{};
}

// Inlined or ending in a tail call, this function would not contain the return address that the
// address test looks for.
__attribute__((noinline)) void RaiseAccessDenied() {
  RaiseInOutError(5);
  __asm__ volatile("");  // keeps the call from being the function's last instruction
}
__attribute__((noinline)) void RaiseBadNumber() { RaiseConvertError("12x"); }
__attribute__((noinline)) void RaiseRegistry() { RaiseFatal("ERegistryException", "Failed to get data for 'TEMP'"); }

TEST(RaiseTest, KindMessageAndModuleNameWithoutFolder) {
  os::host::SetModuleFileName("C:\\Users\\me\\Downloads\\Package.exe");
  const FatalError e = Catch(RaiseAccessDenied);
  EXPECT_EQ(e.kind, "EInOutError");
  EXPECT_EQ(e.message, "File access denied");
  const std::string report = e.report.c_str();
  // rfind from position 0 tests for a prefix, which stops before the address because that varies
  // by build.
  EXPECT_EQ(report.rfind("Exception EInOutError in module Package.exe at ", 0), 0u) << report;
  EXPECT_EQ(report.substr(report.size() - 24), ".\r\nFile access denied.\r\n") << report;

  const FatalError c = Catch(RaiseBadNumber);
  EXPECT_EQ(c.kind, "EConvertError");
  EXPECT_EQ(c.message, "'12x' is not a valid integer value");

  const FatalError r = Catch(RaiseRegistry);
  EXPECT_EQ(r.kind, "ERegistryException");
  EXPECT_NE(std::string(r.report.c_str()).find("Failed to get data for 'TEMP'.\r\n"), std::string::npos);
}

TEST(RaiseTest, AddressPointsIntoTheCallerNotTheReporter) {
  os::host::SetModuleFileName("/x/stub.exe");
  const FatalError e = Catch(RaiseAccessDenied);
  const std::string report = e.report.c_str();
  const size_t at = report.find(" at ");
  ASSERT_NE(at, std::string::npos);
  unsigned reported = 0;
  ASSERT_EQ(sscanf(report.c_str() + at + 4, "%8x", &reported), 1);
  // The host's image base is 0, so the offset is the low 32 bits of the return address.
  const uint32_t caller = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&RaiseAccessDenied));
  // Unsigned subtraction checks both bounds at once: 16 bytes past the start gives 16, while one
  // byte before it wraps to 4294967295 and fails.
  EXPECT_LT(static_cast<uint32_t>(reported - caller), 256u) << std::hex << reported << " vs " << caller;
}

}  // namespace
}  // namespace morvik
