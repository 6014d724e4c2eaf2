#include "system/paths_folders.h"

#include <string.h>

#include "os/file.h"
#include "os/path.h"
#include "os/path_parts.h"
#include "os/registry.h"
#include "os/system.h"
#include "system/ex_registry.h"

namespace morvik {

Text GetTempDir() {
  Text temp = ReadRegString(os::kHkeyCurrentUser, "Environment", "TEMP", Text());
  ExpandEnvVars(temp);  // a failed expansion leaves the text as read
  AppendTrailingBackslash(temp);
  return temp;
}

bool ExpandEnvVars(Text& text) {
  const uint32_t needed = os::ExpandEnvironmentStrings(text.c_str(), nullptr, 0);
  if (needed == 0) return false;
  Text expanded;
  const uint32_t used = os::ExpandEnvironmentStrings(text.c_str(), expanded.resize(needed), needed);
  // An answer above the capacity means the buffer holds no complete result: keep the original.
  if (used == 0 || used > needed) return false;
  TruncateAtNul(expanded);
  text = expanded;
  return true;
}

void TruncateAtNul(Text& text) {
  const size_t nul = text.find('\0');
  if (nul != Text::npos) text.truncate(nul);
}

Text AddTrailingBackslash(const Text& path) {
  Text result = path;
  AppendTrailingBackslash(result);
  return result;
}

void AppendTrailingBackslash(Text& path) {
  if (!path.empty() && path.back() != '\\') path.append('\\');
}

bool StartsAtRoot(const Text& path) {
  return (!path.empty() && (path[0] == '\\' || path[0] == '/')) ||
         (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

Text FullFolderPath(const Text& folder) {
  if (StartsAtRoot(folder)) return folder;
  const Text full = os::FullPathName(folder.empty() ? ".\\" : folder.c_str());
  return full.empty() ? folder : full;
}

bool IsDirectory(const Text& path) {
  const uint32_t attributes = os::GetFileAttributes(path.c_str());
  return attributes != os::kInvalidAttributes && (attributes & os::kAttrDirectory) != 0;
}

void ForceFolders(const Text& path) {
  Text folder = path;
  if (folder.back() == '\\') folder.truncate(folder.size() - 1);
  if (folder.size() < 3) return;  // a drive such as C:, or nothing
  if (IsDirectory(folder)) return;
  ForceFolders(FolderPart(folder));
  os::CreateDirectory(folder.c_str());
}

Text GetWindowsDir() {
  char buffer[256];
  const uint32_t n = os::GetWindowsDirectory(buffer, sizeof buffer);
  // 0 is a failure; an answer of the buffer's size or more is the size a longer path would need,
  // and the buffer then holds nothing usable.
  if (n == 0 || n >= sizeof buffer) return Text();
  return Text(buffer, strnlen(buffer, n));
}

namespace {

// A junction or folder link is removed as a link, never entered: true when `path` was one. A
// trailing backslash can make the query answer for the target, so the link is also asked for
// without it.
bool RemovedAsLink(const Text& path, uint32_t attributes) {
  Text link = path;
  if (link.size() > 1 && link.back() == '\\' && link[link.size() - 2] != ':') link.truncate(link.size() - 1);
  const uint32_t linkAttributes = os::GetFileAttributes(link.c_str());
  if (!((attributes | linkAttributes) & os::kAttrReparsePoint) || linkAttributes == os::kInvalidAttributes)
    return false;
  os::RemoveDirectory(link.c_str());
  return true;
}

// Deletes every file of `folder` and the tree of every subfolder.
void DeleteContents(const Text& folder) {
  os::FindData entry;
  const os::FindHandle search = os::FindFirst((folder + "\\*.*").c_str(), &entry);
  if (search == os::kNoFind) return;
  do {
    Text child = folder;
    child.append('\\').append(entry.name);
    const uint32_t childAttributes = os::GetFileAttributes(child.c_str());
    if (childAttributes != os::kInvalidAttributes && !(childAttributes & os::kAttrDirectory))
      os::DeleteFile(child.c_str());
    if (strcmp(entry.name, ".") != 0 && strcmp(entry.name, "..") != 0 && IsDirectory(child)) DeleteTree(child);
  } while (os::FindNext(search, &entry));
  os::FindClose(search);
}

}  // namespace

void DeleteTree(const Text& path) {
  const uint32_t attributes = os::GetFileAttributes(path.c_str());
  if (attributes == os::kInvalidAttributes || !(attributes & os::kAttrDirectory)) return;
  if (RemovedAsLink(path, attributes)) return;
  DeleteContents(path);
  os::RemoveDirectory(path.c_str());
}

}  // namespace morvik
