// Registry access: what ReadRegString, WriteRegString and WriteRunOnceValue make of the keys and
// values they meet, over the host's in-memory registry.
#include <gtest/gtest.h>

#include <string>

#include "os/host/registry_hooks.h"
#include "os/system.h"
#include "system/ex_registry.h"
#include "tests/support/host_hooks_fixture.h"

namespace morvik {
namespace {

using os::host::RegCall;

// Runs the registry functions against the host's in-memory registry and then inspects the returned
// text, the stored bytes and the recorded calls. A test seeds keys with the Put hooks or leaves
// the registry empty, makes its call, and looks at entry 0 of the call list where the first
// operation and its access rights matter. Stored values are raw bytes, so a terminator counts as
// data and is appended with this constant: "abc" + kNul is four bytes. The failure hook sees each
// call and returns 0 to let it through or an error code to refuse it.
const std::string kNul(1, '\0');

class RegistryTest : public testing::HostHooksFixture {
 protected:
  // Runs after tests that end in a FatalError too, so a key left open while an exception unwinds
  // is caught as well.
  void TearDown() override { EXPECT_EQ(os::host::OpenRegistryHandles(), 0) << "a key was left open"; }
};

struct ReadCase {
  const char* fault;
  // Kept apart from `present` because the two absences differ: no key yields the fallback, while a
  // key without the value yields empty text.
  bool keyExists;
  uint32_t type;
  std::string stored;  // ignored when `present` is false
  bool present;
  // Only the lookup uses this spelling. Seeding uses plain "Environment", so the row with a
  // leading backslash passes only if both forms reach the same key.
  const char* path;
  const char* fallback;
  const char* expected;
};

TEST_F(RegistryTest, ReadRegStringGivesWhatTheKeyAndValueHold) {
  const ReadCase cases[] = {
      {"leading backslash must be dropped before opening from the root", true, os::kRegSz, "C:\\T" + kNul, true,
       "\\Environment", "dflt", "C:\\T"},
      {"path without backslash opens from the root", true, os::kRegSz, "C:\\T" + kNul, true, "Environment", "dflt",
       "C:\\T"},
      {"missing value under an existing key gives empty text, not the default", true, 0, "", false, "Environment",
       "dflt", ""},
      {"missing key gives the default", false, 0, "", false, "Environment", "dflt", "dflt"},
      {"expandable string comes back unexpanded", true, os::kRegExpandSz, "%USERPROFILE%\\Temp" + kNul, true,
       "Environment", "", "%USERPROFILE%\\Temp"},
      {"text behind an embedded NUL is dropped", true, os::kRegSz, "abc" + kNul + "def" + kNul, true, "Environment", "",
       "abc"},
      {"value stored without its terminator keeps every byte", true, os::kRegSz, "abc", true, "Environment", "", "abc"},
      {"a value of size 0 gives empty text whatever its kind", true, os::kRegDword, "", true, "Environment", "dflt",
       ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.fault);
    // Without the reset, the TEMP value stored by the first two rows would still be there for the
    // row that needs it missing.
    os::host::ResetRegistry();
    if (c.keyExists) os::host::PutRegistryKey(os::kHkeyCurrentUser, "Environment");
    if (c.present) os::host::PutRegistryValue(os::kHkeyCurrentUser, "Environment", "TEMP", c.type, c.stored);
    EXPECT_EQ(std::string(ReadRegString(os::kHkeyCurrentUser, c.path, "TEMP", c.fallback).c_str()), c.expected);
    // Repeats the teardown check inside the loop so that a leak is reported with the row that
    // caused it.
    EXPECT_EQ(os::host::OpenRegistryHandles(), 0);
  }
}

TEST_F(RegistryTest, ReadRegStringOpensReadOnlyAndNeverCreates) {
  EXPECT_EQ(ReadRegString(os::kHkeyCurrentUser, "Environment", "TEMP", "x"), "x");
  EXPECT_FALSE(os::host::RegistryKeyExists(os::kHkeyCurrentUser, "Environment"));
  // Must be an ASSERT: the next lines index element 0, which an empty list does not have.
  ASSERT_FALSE(os::host::RegistryCalls().empty());
  EXPECT_EQ(os::host::RegistryCalls()[0].op, RegCall::kOpen);
  EXPECT_EQ(os::host::RegistryCalls()[0].access, os::kKeyRead);
}

TEST_F(RegistryTest, ReadRegStringOfDwordEndsInRegistryErrorWithKeyClosed) {
  // The explicit length 4 keeps the three zero bytes; building the string from the literal alone
  // would stop after the first byte. Unlike the DWORD of size 0 in the table above, this one has
  // data and must be refused.
  os::host::PutRegistryValue(os::kHkeyCurrentUser, "Environment", "TEMP", os::kRegDword, std::string("\x01\0\0\0", 4));
  try {
    ReadRegString(os::kHkeyCurrentUser, "Environment", "TEMP", "");
    FAIL() << "no registry error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.kind, "ERegistryException");
    EXPECT_EQ(e.message, "Invalid data type for 'TEMP'");
  }
}

TEST_F(RegistryTest, ReadRegStringOfBinaryIsAnInvalidDataType) {
  // The bytes are well-formed terminated text, so only the value's type can cause the refusal.
  os::host::PutRegistryValue(os::kHkeyCurrentUser, "Environment", "TEMP", os::kRegBinary, "C:\\T" + kNul);
  EXPECT_THROW(ReadRegString(os::kHkeyCurrentUser, "Environment", "TEMP", ""), FatalError);
}

TEST_F(RegistryTest, ValueThatCannotBeFetchedAfterItsSizeEndsInGetDataError) {
  os::host::PutRegistryValue(os::kHkeyCurrentUser, "Environment", "TEMP", os::kRegSz, "C:\\T" + kNul);
  // Refuses only queries that ask for data. The query for the size alone gets 0 and succeeds, so
  // the error strikes at the second step.
  os::host::SetRegistryFailure(
      [](const RegCall& call) { return call.op == RegCall::kQuery && call.withData ? os::kRegErrorMoreData : 0; });
  try {
    ReadRegString(os::kHkeyCurrentUser, "Environment", "TEMP", "");
    FAIL() << "no registry error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.kind, "ERegistryException");
    EXPECT_EQ(e.message, "Failed to get data for 'TEMP'");
    // The report ends the sentence with a full stop and CRLF, which the exception's own message
    // lacks.
    EXPECT_NE(std::string(e.report.c_str()).find("Failed to get data for 'TEMP'.\r\n"), std::string::npos);
  }
}

TEST_F(RegistryTest, WriteRegStringCreatesTheWholePathAndStoresTextWithItsNul) {
  const char* key = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\morvik_stub";
  WriteRegString(os::kHkeyLocalMachine, key, "DisplayName", "Morvik Stub");
  uint32_t type = 0;
  std::string bytes;
  // `key + 1` skips the leading backslash, since the value must lie directly under the root.
  ASSERT_TRUE(os::host::FindRegistryValue(os::kHkeyLocalMachine, key + 1, "DisplayName", &type, &bytes));
  EXPECT_EQ(type, os::kRegSz);
  // Twelve bytes: eleven characters and the terminator.
  EXPECT_EQ(bytes, "Morvik Stub" + kNul);
  EXPECT_TRUE(os::host::RegistryKeyExists(os::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows"));
  EXPECT_EQ(os::host::RegistryCalls()[0].op, RegCall::kCreate);
  EXPECT_EQ(os::host::RegistryCalls()[0].access, os::kKeyAllAccess);
}

TEST_F(RegistryTest, WriteRunOnceValueStoresTheCommandUnderMachineRunOnce) {
  WriteRunOnceValue("Package", "\"C:\\T\\morvik_r.exe\" REMOVE \"C:\\T\\Package\\\"");
  uint32_t type = 0;
  std::string bytes;
  ASSERT_TRUE(os::host::FindRegistryValue(
      os::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Package", &type, &bytes));
  EXPECT_EQ(type, os::kRegSz);
  EXPECT_EQ(bytes, "\"C:\\T\\morvik_r.exe\" REMOVE \"C:\\T\\Package\\\"" + kNul);
  EXPECT_FALSE(os::host::RegistryKeyExists(os::kHkeyCurrentUser, "SOFTWARE"));
  EXPECT_EQ(os::host::RegistryCalls()[0].access, os::kKeyAllAccess);
}

TEST_F(RegistryTest, RefusedWritesAreSilentAndChangeNothing) {
  // The two refusals strike at different depths: kCreate fails before there is a key, while kSet
  // fails with the key already open, so that path still has a handle to close.
  for (const RegCall::Op refused : {RegCall::kCreate, RegCall::kSet}) {
    SCOPED_TRACE(refused == RegCall::kCreate ? "key refused" : "value write refused");
    os::host::ResetRegistry();
    os::host::SetRegistryFailure(
        [refused](const RegCall& call) { return call.op == refused ? os::kRegErrorAccessDenied : 0; });
    EXPECT_NO_THROW(WriteRegString(os::kHkeyLocalMachine, "SOFTWARE\\X", "DisplayName", "Morvik Stub"));
    EXPECT_NO_THROW(WriteRunOnceValue("Package", "cmd"));
    uint32_t type;
    std::string bytes;
    EXPECT_FALSE(os::host::FindRegistryValue(os::kHkeyLocalMachine, "SOFTWARE\\X", "DisplayName", &type, &bytes));
    EXPECT_EQ(os::host::OpenRegistryHandles(), 0);
  }
}

TEST_F(RegistryTest, OpenPathFollowsTheOpenKeyForRelativePathsAndKeepsItOnFailure) {
  os::host::PutRegistryKey(os::kHkeyLocalMachine, "SOFTWARE\\A\\B");
  ExRegistry registry;
  registry.SetRoot(os::kHkeyLocalMachine);
  ASSERT_TRUE(registry.OpenPath("SOFTWARE", false));
  ASSERT_TRUE(registry.OpenPath("A", false));
  EXPECT_EQ(registry.keyPath, "SOFTWARE\\A");
  // Remembered so that the failed open below can be shown to leave the very same handle in place.
  const os::RegKey open = registry.keyHandle;
  EXPECT_FALSE(registry.OpenPath("Missing", false));
  EXPECT_EQ(registry.keyHandle, open);
  EXPECT_EQ(registry.keyPath, "SOFTWARE\\A");
  // The leading backslash restarts from the root. Taken as relative, the path would be looked up
  // below SOFTWARE\A and not be found.
  ASSERT_TRUE(registry.OpenPath("\\SOFTWARE\\A\\B", false));
  EXPECT_EQ(registry.keyPath, "SOFTWARE\\A\\B");
  EXPECT_EQ(os::host::OpenRegistryHandles(), 1) << "the previous key must be closed";
  registry.SetRoot(os::kHkeyLocalMachine);
  EXPECT_NE(registry.keyHandle, os::kNoRegKey) << "the same root keeps the key";
  // A different root makes the open key and its path meaningless, so both must be emptied.
  registry.SetRoot(os::kHkeyCurrentUser);
  EXPECT_EQ(registry.keyHandle, os::kNoRegKey);
  EXPECT_EQ(registry.keyPath, "");
}

}  // namespace
}  // namespace morvik
