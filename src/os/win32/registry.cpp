// The registry over advapi32 (ANSI).
#include "os/registry.h"

#include "os/win32/win.h"

namespace os {
namespace {
HKEY Key(RegKey key) { return reinterpret_cast<HKEY>(key); }
}  // namespace

// *key is written on failure too, as kNoRegKey, so it never keeps an older handle. A key that was
// opened must be given to CloseRegKey.
int32_t OpenRegKey(RegKey base, const char* path, uint32_t access, RegKey* key) {
  HKEY opened = nullptr;
  const LONG error = RegOpenKeyExA(Key(base), path, 0, access, &opened);
  *key = error == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : kNoRegKey;
  return error;
}

// Success does not tell whether the key was created or already there.
int32_t CreateRegKey(RegKey base, const char* path, uint32_t access, RegKey* key) {
  HKEY opened = nullptr;
  const LONG error =
      RegCreateKeyExA(Key(base), path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &opened, nullptr);
  *key = error == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : kNoRegKey;
  return error;
}

// *size is the room in data on entry and the value's size on return. If the room is too small, the
// answer is kRegErrorMoreData and *size holds the bytes needed.
int32_t QueryRegValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  DWORD t = 0, n = *size;
  const LONG error = RegQueryValueExA(Key(key), name, nullptr, &t, static_cast<BYTE*>(data), &n);
  *type = t;
  *size = n;
  return error;
}

int32_t SetRegValue(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  return RegSetValueExA(Key(key), name, 0, type, static_cast<const BYTE*>(data), size);
}

int32_t CloseRegKey(RegKey key) { return ::RegCloseKey(Key(key)); }

}  // namespace os
