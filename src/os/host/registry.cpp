// An in-memory registry for the host build.
#include "os/registry.h"

#include <string.h>

#include <map>

#include "os/host/registry_hooks.h"
#include "os/host/trace_hooks.h"

namespace os {
namespace {

// Answered for a handle that is neither a root nor in g_handles, such as one already closed.
constexpr int32_t kInvalidHandle = 6;

struct Value {
  std::string name;  // as first written
  uint32_t type;
  std::string bytes;
};
struct Key {
  std::map<std::string, Value> values;  // by upper-cased name
};

// The tree is flat: a key's parent is known only from the path text, so every lookup must go
// through Upper on the full path.
std::map<std::string, Key> g_keys;        // by upper-cased full path ("HKCU\SOFTWARE\...")
std::map<RegKey, std::string> g_handles;  // open handle -> full path as written
RegKey g_nextHandle = 0x1000;
std::vector<host::RegCall> g_calls;
std::function<int32_t(const host::RegCall&)> g_failure;

// Folds ASCII letters only; other bytes stay as they are, so names differing in the case of an
// accented letter are two names.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

const char* RootName(RegKey root) {
  if (root == kHkeyCurrentUser) return "HKCU";
  if (root == kHkeyLocalMachine) return "HKLM";
  return nullptr;
}

// The full path of a handle (a root or an open key); false for anything else.
bool PathOf(RegKey key, std::string* path) {
  if (const char* root = RootName(key)) {
    *path = root;
    return true;
  }
  const auto it = g_handles.find(key);
  if (it == g_handles.end()) return false;
  *path = it->second;
  return true;
}

// Joins a sub-path below a key. The system refuses a sub-path that starts with a separator.
int32_t Join(RegKey base, const char* sub, std::string* full) {
  // Null or "" names the base key itself, and trailing separators are dropped: "Software\App\"
  // under HKCU gives "HKCU\Software\App". For a refused sub-path *full still holds the base path,
  // which is what the call record then shows.
  if (!PathOf(base, full)) return kInvalidHandle;
  std::string rest = sub ? sub : "";
  if (!rest.empty() && rest[0] == '\\') return kRegErrorBadPathname;
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  if (!rest.empty()) *full += "\\" + rest;
  return 0;
}

// Every registry call passes here before it takes effect. The call is recorded first, so refused
// calls are listed too; with no rule set the answer is 0, meaning go on.
int32_t Refusal(const host::RegCall& call) {
  g_calls.push_back(call);
  return g_failure ? g_failure(call) : 0;
}

// Each open gets a number of its own, even for a path already open, so each needs its own close.
RegKey NewHandle(const std::string& path) {
  const RegKey h = g_nextHandle;
  g_nextHandle += 4;
  g_handles[h] = path;
  return h;
}

// Makes each ancestor, then the key: "HKCU\A\B" enters "HKCU", "HKCU\A" and "HKCU\A\B". Indexing
// the map adds what is missing and leaves the values of existing keys alone.
void CreatePath(const std::string& full) {
  for (size_t i = full.find('\\'); i != std::string::npos; i = full.find('\\', i + 1)) g_keys[Upper(full.substr(0, i))];
  g_keys[Upper(full)];
}

std::string FullPath(RegKey root, const std::string& keyPath) {
  std::string full;
  Join(root, keyPath.c_str(), &full);
  return full;
}

}  // namespace

namespace host {

// The handle counter is not set back, so a handle kept from before the reset stays invalid instead
// of matching a newly opened key.
void ResetRegistry() {
  g_keys.clear();
  g_handles.clear();
  g_calls.clear();
  g_failure = nullptr;
}

void PutRegistryKey(RegKey root, const std::string& keyPath) { CreatePath(FullPath(root, keyPath)); }

void PutRegistryValue(RegKey root, const std::string& keyPath, const std::string& name, uint32_t type,
                      const std::string& bytes) {
  const std::string full = FullPath(root, keyPath);
  CreatePath(full);
  // The whole Value is replaced, so a later write under another letter case also changes the
  // stored spelling.
  g_keys[Upper(full)].values[Upper(name)] = Value{name, type, bytes};
}

bool RegistryKeyExists(RegKey root, const std::string& keyPath) {
  return g_keys.count(Upper(FullPath(root, keyPath))) != 0;
}

// The outputs are written only when both the key and the value are found.
bool FindRegistryValue(RegKey root, const std::string& keyPath, const std::string& name, uint32_t* type,
                       std::string* bytes) {
  const auto key = g_keys.find(Upper(FullPath(root, keyPath)));
  if (key == g_keys.end()) return false;
  const auto value = key->second.values.find(Upper(name));
  if (value == key->second.values.end()) return false;
  *type = value->second.type;
  *bytes = value->second.bytes;
  return true;
}

const std::vector<RegCall>& RegistryCalls() { return g_calls; }
int OpenRegistryHandles() { return static_cast<int>(g_handles.size()); }
void SetRegistryFailure(std::function<int32_t(const RegCall&)> rule) { g_failure = std::move(rule); }

}  // namespace host

int32_t OpenRegKey(RegKey base, const char* path, uint32_t access, RegKey* key) {
  *key = kNoRegKey;
  std::string full;
  const int32_t joined = Join(base, path, &full);
  // The path is joined first so that the record can show it, but a join error waits until the
  // failure rule has been asked: the rule's code wins over the join's.
  if (const int32_t refused = Refusal({host::RegCall::kOpen, full, "", access, false})) return refused;
  if (joined) return joined;
  if (!g_keys.count(Upper(full))) return kRegErrorFileNotFound;
  *key = NewHandle(full);
  return 0;
}

int32_t CreateRegKey(RegKey base, const char* path, uint32_t access, RegKey* key) {
  *key = kNoRegKey;
  std::string full;
  const int32_t joined = Join(base, path, &full);
  if (const int32_t refused = Refusal({host::RegCall::kCreate, full, "", access, false})) return refused;
  if (joined) return joined;
  // An existing key keeps its values, so creating it again amounts to opening it.
  CreatePath(full);
  *key = NewHandle(full);
  return 0;
}

int32_t QueryRegValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  std::string full;
  const bool known = PathOf(key, &full);
  // An unknown handle is still recorded, with an empty key path, before it is turned down.
  if (const int32_t refused = Refusal({host::RegCall::kQuery, full, name ? name : "", 0, data != nullptr}))
    return refused;
  if (!known) return kInvalidHandle;
  const auto k = g_keys.find(Upper(full));
  if (k == g_keys.end()) return kRegErrorFileNotFound;
  // A null name and "" both mean the key's unnamed value.
  const auto v = k->second.values.find(Upper(name ? name : ""));
  if (v == k->second.values.end()) return kRegErrorFileNotFound;
  const uint32_t n = static_cast<uint32_t>(v->second.bytes.size());
  *type = v->second.type;
  // Without a buffer the call succeeds and reports type and size only. With one, *size must hold
  // its capacity on entry: a 10-byte value and *size 4 give *size 10 and kRegErrorMoreData, with
  // the type set and no data copied.
  if (data) {
    if (*size < n) {
      *size = n;
      return kRegErrorMoreData;
    }
    memcpy(data, v->second.bytes.data(), n);
  }
  *size = n;
  return 0;
}

int32_t SetRegValue(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  std::string full;
  const bool known = PathOf(key, &full);
  const std::string valueName = name ? name : "";
  if (const int32_t refused = Refusal({host::RegCall::kSet, full, valueName, 0, true})) return refused;
  if (!known) return kInvalidHandle;
  // Built from pointer and length, so NULs inside binary data or at the end of a string are
  // stored.
  const std::string bytes(static_cast<const char*>(data), size);
  g_keys[Upper(full)].values[Upper(valueName)] = Value{valueName, type, bytes};
  // The trace shows the data as text, up to its first NUL.
  host::TraceEvent("RegSetValue " + full + " " + valueName + "=" + std::string(bytes.c_str()));
  return 0;
}

int32_t CloseRegKey(RegKey key) {
  std::string full;
  PathOf(key, &full);
  // A refused close returns before the erase: the handle stays usable and OpenRegistryHandles
  // still counts it.
  if (const int32_t refused = Refusal({host::RegCall::kClose, full, "", 0, false})) return refused;
  return g_handles.erase(key) ? 0 : kInvalidHandle;
}

}  // namespace os
