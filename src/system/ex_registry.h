// Registry access: the wrapper that opens keys with an explicit access mask, and the three entry
// points built on it.
//
// The stub has no C++ exceptions. Raising ERegistryException on a value read goes straight to the
// fatal-error report (nothing in the stub catches a read error). Writes report failure by result,
// and their only callers discard it, which is what catching and ignoring the error amounts to.
#pragma once

#include <stdint.h>

#include "base/text.h"
#include "os/registry.h"

namespace morvik {

// The in-memory kind of a value.
enum class RegValueKind { kOther = 0, kText = 1, kExpandText = 2, kDword = 3, kBytes = 4 };
RegValueKind KindOfRegType(uint32_t type);
uint32_t RegTypeOfKind(RegValueKind kind);

// The registry error's kind name and its three messages (%s is the value name).
struct RegistryError {
  static constexpr const char* kKind = "ERegistryException";
  static Text InvalidDataType(const Text& valueName);  // "Invalid data type for '%s'"
  static Text GetDataFailed(const Text& valueName);    // "Failed to get data for '%s'"
  static Text SetDataFailed(const Text& valueName);    // "Failed to set data for '%s'"
};

class ExRegistry {
 public:
  ExRegistry();
  ~ExRegistry();
  ExRegistry(const ExRegistry&) = delete;
  ExRegistry& operator=(const ExRegistry&) = delete;

  void ReleaseKey();
  void SetRoot(os::RegKey root);
  // A path that starts with "\" is taken from the root, any other from the open key (if any).
  bool OpenPath(const Text& path, bool create);
  // The value's size in bytes, or -1 when it cannot be queried (a missing value included).
  int32_t QueryValueSize(const Text& name);
  // The string value cut at its first NUL, unexpanded; empty for a missing or empty value.
  // A value of another kind raises "Invalid data type".
  Text ReadText(const Text& name);
  // Reads the value into `buffer`; raises "Failed to get data" when the query fails.
  int32_t FetchValue(const Text& name, void* buffer, int32_t size, RegValueKind* kind);
  // The text and its NUL as a plain string value. False stands for "Failed to set data".
  [[nodiscard]] bool WriteText(const Text& name, const Text& value);
  [[nodiscard]] bool StoreValue(const Text& name, const void* data, int32_t size, RegValueKind kind);

  os::RegKey keyHandle = os::kNoRegKey;
  os::RegKey rootHandle = os::kHkeyCurrentUser;
  bool deferFlush = true;  // closing a key never forces it to disk
  Text keyPath;            // below the root, no leading backslash; empty when no key is open
  bool ownsRoot = false;   // the roots are the system's predefined keys, never closed
  uint32_t accessMask = os::kKeyAllAccess;
};

// The string value `name` of key `path` below `root`: `fallback` when the key cannot be opened,
// else what ReadText gives.
Text ReadRegString(os::RegKey root, const Text& path, const Text& name, const Text& fallback);
// Creates the key as needed and stores `value` as a plain string; failures are silent.
void WriteRegString(os::RegKey root, const char* path, const char* name, const Text& value);
// Stores `command` under HKEY_LOCAL_MACHINE's RunOnce key as `name`; failures are silent.
void WriteRunOnceValue(const Text& name, const Text& command);

}  // namespace morvik
