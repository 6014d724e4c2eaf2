// The registry, as the registry wrapper needs it: open or create a key below another, query and
// set one value, close. Every call answers with the system's error number (0: success). The names
// differ from the system's so that <windows.h> macros cannot rename them.
#pragma once

#include <stdint.h>

namespace os {

// A key handle. The predefined roots carry the system's values, sign-extended as the system
// does on 64-bit builds.
using RegKey = intptr_t;
constexpr RegKey kNoRegKey = 0;
constexpr RegKey kHkeyCurrentUser = static_cast<RegKey>(static_cast<int32_t>(0x80000001u));
constexpr RegKey kHkeyLocalMachine = static_cast<RegKey>(static_cast<int32_t>(0x80000002u));

// Access masks.
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyAllAccess = 0xF003F;

// Value types as the registry stores them.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

// Error numbers the host backend answers with (the system's values).
constexpr int32_t kRegErrorFileNotFound = 2;
constexpr int32_t kRegErrorAccessDenied = 5;
constexpr int32_t kRegErrorBadPathname = 161;
constexpr int32_t kRegErrorMoreData = 234;

// Opens an existing key `path` below `base` (an empty path opens `base` again).
int32_t OpenRegKey(RegKey base, const char* path, uint32_t access, RegKey* key);
// Opens `path` below `base`, creating it and every missing key on the way (non-volatile).
int32_t CreateRegKey(RegKey base, const char* path, uint32_t access, RegKey* key);
// Reads a value's type and size; with `data` set, also its bytes (at most *size of them).
int32_t QueryRegValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
int32_t SetRegValue(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size);
int32_t CloseRegKey(RegKey key);

}  // namespace os
