/*
 * Reads and writes registry values through an object that holds at most one open key. A caller
 * picks the root, opens a path, then works on the key OpenPath left in keyHandle; the destructor
 * closes it. Reading text takes two queries, one for the size and one for the data: a failed
 * second query or a non-text type is fatal, while writes answer false. The free functions at the
 * end run this sequence on a short-lived object.
 */
#include "system/ex_registry.h"

#include <utility>

#include "os/fatal.h"

namespace morvik {

// A type without a case here becomes kOther, which ReadText rejects as an invalid data type.
RegValueKind KindOfRegType(uint32_t type) {
  switch (type) {
    case os::kRegSz: return RegValueKind::kText;
    case os::kRegExpandSz: return RegValueKind::kExpandText;
    case os::kRegDword: return RegValueKind::kDword;
    case os::kRegBinary: return RegValueKind::kBytes;
    default: return RegValueKind::kOther;
  }
}

uint32_t RegTypeOfKind(RegValueKind kind) {
  switch (kind) {
    case RegValueKind::kText: return os::kRegSz;
    case RegValueKind::kExpandText: return os::kRegExpandSz;
    case RegValueKind::kDword: return os::kRegDword;
    case RegValueKind::kBytes: return os::kRegBinary;
    default: return os::kRegNone;
  }
}

namespace {
Text Quoting(const char* lead, const Text& valueName) {
  Text message(lead);
  message.append(valueName).append('\'');
  return message;
}
}  // namespace

Text RegistryError::InvalidDataType(const Text& valueName) { return Quoting("Invalid data type for '", valueName); }
Text RegistryError::GetDataFailed(const Text& valueName) { return Quoting("Failed to get data for '", valueName); }
Text RegistryError::SetDataFailed(const Text& valueName) { return Quoting("Failed to set data for '", valueName); }

ExRegistry::ExRegistry() = default;

ExRegistry::~ExRegistry() { ReleaseKey(); }

// Does nothing when no key is open, so callers need not check first. Handle and path are cleared
// together because keyPath describes the open key.
void ExRegistry::ReleaseKey() {
  if (keyHandle == os::kNoRegKey) return;
  os::CloseRegKey(keyHandle);
  keyHandle = os::kNoRegKey;
  keyPath.truncate(0);
}

// Choosing the current root again keeps the open key. A different root closes it, since a relative
// path would otherwise still start from the key under the old root.
void ExRegistry::SetRoot(os::RegKey root) {
  if (root == rootHandle) return;
  rootHandle = root;
  ReleaseKey();
}

bool ExRegistry::OpenPath(const Text& path, bool create) {
  const bool relative = path.empty() || path[0] != '\\';
  // The path behind its leading backslash, if any.
  const char* sub = path.c_str() + (relative ? 0 : 1);
  const size_t subSize = path.size() - (relative ? 0 : 1);
  const bool fromOpenKey = keyHandle != os::kNoRegKey && relative;
  const os::RegKey base = fromOpenKey ? keyHandle : rootHandle;
  os::RegKey opened = os::kNoRegKey;
  // An empty remainder names the base key itself, so it is opened even when `create` is set.
  const int32_t error = (!create || subSize == 0) ? os::OpenRegKey(base, sub, accessMask, &opened)
                                                  : os::CreateRegKey(base, sub, accessMask, &opened);
  // Nothing has changed yet at this point: after a failure the earlier key and its path stay in
  // use.
  if (error != 0) return false;
  // With "Software\A" open, "B" gives "Software\A\B" and "\B" gives "B". The path is built before
  // ReleaseKey, which empties keyPath.
  Text newPath;
  if (fromOpenKey) newPath.append(keyPath).append('\\');
  newPath.append(sub, subSize);
  ReleaseKey();
  keyHandle = opened;
  keyPath = std::move(newPath);
  return true;
}

int32_t ExRegistry::QueryValueSize(const Text& name) {
  uint32_t type = 0, size = 0;
  if (os::QueryRegValue(keyHandle, name.c_str(), &type, nullptr, &size) != 0) return -1;
  return static_cast<int32_t>(size);
}

Text ExRegistry::ReadText(const Text& name) {
  Text text;  // the one text returned on every path (made in the caller's place)
  const int32_t n = QueryValueSize(name);
  // Covers both -1 and 0, so a missing value ends here instead of reaching FetchValue, where a
  // failed query is fatal.
  if (n <= 0) return text;
  RegValueKind kind = RegValueKind::kOther;
  FetchValue(name, text.resize(static_cast<size_t>(n)), n, &kind);
  if (kind != RegValueKind::kText && kind != RegValueKind::kExpandText)
    RaiseFatal(RegistryError::kKind, RegistryError::InvalidDataType(name));
  // Drops the stored terminator and anything behind an embedded NUL.
  const size_t nul = text.find('\0');
  if (nul != Text::npos) text.truncate(nul);
  return text;
}

int32_t ExRegistry::FetchValue(const Text& name, void* buffer, int32_t size, RegValueKind* kind) {
  // `got` goes in as the buffer's capacity and comes back as the size of the data.
  uint32_t type = 0, got = static_cast<uint32_t>(size);
  if (os::QueryRegValue(keyHandle, name.c_str(), &type, buffer, &got) != 0)
    RaiseFatal(RegistryError::kKind, RegistryError::GetDataFailed(name));
  *kind = KindOfRegType(type);
  return static_cast<int32_t>(got);
}

bool ExRegistry::WriteText(const Text& name, const Text& value) {
  // The size counts the NUL: "abc" is stored as 4 bytes.
  return StoreValue(name, value.c_str(), static_cast<int32_t>(value.size() + 1), RegValueKind::kText);
}

bool ExRegistry::StoreValue(const Text& name, const void* data, int32_t size, RegValueKind kind) {
  return os::SetRegValue(keyHandle, name.c_str(), RegTypeOfKind(kind), data, static_cast<uint32_t>(size)) == 0;
}

Text ReadRegString(os::RegKey root, const Text& path, const Text& name, const Text& fallback) {
  Text result = fallback;
  ExRegistry registry;
  registry.accessMask = os::kKeyRead;
  registry.SetRoot(root);
  // A key that opens but lacks the value gives empty text, not the fallback.
  if (registry.OpenPath(path, false)) result = registry.ReadText(name);
  return result;
}

void WriteRegString(os::RegKey root, const char* path, const char* name, const Text& value) {
  ExRegistry registry;
  registry.accessMask = os::kKeyAllAccess;
  registry.SetRoot(root);
  if (registry.OpenPath(path, true)) (void)registry.WriteText(name, value);  // a failed write is ignored
}

void WriteRunOnceValue(const Text& name, const Text& command) {
  ExRegistry registry;
  registry.SetRoot(os::kHkeyLocalMachine);
  if (registry.OpenPath("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", true))
    (void)registry.WriteText(name, command);  // a failed write is ignored
}

}  // namespace morvik
