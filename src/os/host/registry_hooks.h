// The host registry: two in-memory roots (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE) with keys and
// typed values, names compared without regard to letter case as the system does. Tests fill it,
// read it back, see every call and can make any call fail.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "os/registry.h"

namespace os::host {

struct RegCall {
  enum Op { kOpen, kCreate, kQuery, kSet, kClose } op;
  std::string key;    // full key path, "HKCU\..." or "HKLM\...", as far as known
  std::string value;  // value name for Query and Set
  uint32_t access = 0;
  bool withData = false;  // Query with a data buffer
};

// Empties both roots, forgets the calls and the failure rule, and drops every open handle.
void ResetRegistry();
void PutRegistryKey(RegKey root, const std::string& keyPath);
// Creates the key path as needed. `bytes` is stored as given (add the NUL for a string).
void PutRegistryValue(RegKey root, const std::string& keyPath, const std::string& name, uint32_t type,
                      const std::string& bytes);
bool RegistryKeyExists(RegKey root, const std::string& keyPath);
bool FindRegistryValue(RegKey root, const std::string& keyPath, const std::string& name, uint32_t* type,
                       std::string* bytes);
const std::vector<RegCall>& RegistryCalls();
int OpenRegistryHandles();
// Asked before every call: a non-zero answer is returned as the call's error and nothing happens.
void SetRegistryFailure(std::function<int32_t(const RegCall&)> rule);

}  // namespace os::host
