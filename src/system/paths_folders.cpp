#include "system/paths_folders.h"

#include <string.h>

#include "os/file.h"
#include "os/path.h"
#include "os/registry.h"
#include "os/system.h"
#include "system/ex_registry.h"

namespace morvik {

Text GetTempDir() {
  Text temp = ReadRegString(os::kHkeyCurrentUser, "Environment", "TEMP", "");
  ExpandEnvVars(temp);  // a failed expansion leaves the text as read
  return AddTrailingBackslash(temp);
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
  if (path.empty() || path.back() == '\\') return path;
  return path + "\\";
}

size_t LastDelimiter(const Text& text, const char* set) {
  size_t last = Text::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(text[i]);
    if (os::IsLeadByte(byte) && i + 1 < text.size()) {
      ++i;  // the trail byte may have any value, "\" included
      continue;
    }
    if (byte != 0 && strchr(set, byte)) last = i;
  }
  return last;
}

Text FullFolderPath(const Text& folder) {
  const bool fromRoot = (!folder.empty() && (folder[0] == '\\' || folder[0] == '/')) ||
                        (folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/'));
  if (fromRoot) return folder;
  const Text full = os::FullPathName(folder.empty() ? ".\\" : folder.c_str());
  return full.empty() ? folder : full;
}

Text FolderPartOf(const Text& path) {
  const size_t i = LastDelimiter(path, "\\:");
  return i == Text::npos ? Text() : path.substr(0, i + 1);
}

Text NamePartOf(const Text& path) {
  const size_t i = LastDelimiter(path, "\\:");
  return i == Text::npos ? path : path.substr(i + 1);
}

Text StripExtension(const Text& name) {
  const size_t i = LastDelimiter(name, ".\\:");
  if (i == Text::npos || name[i] != '.') return name;
  return name.substr(0, i);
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
  ForceFolders(FolderPartOf(folder));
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

void DeleteTree(const Text& path) {
  const uint32_t attributes = os::GetFileAttributes(path.c_str());
  if (attributes == os::kInvalidAttributes || !(attributes & os::kAttrDirectory)) return;
  // A junction or folder link: remove the link, never what it points to. A trailing backslash
  // can make the query answer for the target, so the link is also asked for without it.
  Text link = path;
  if (link.size() > 1 && link.back() == '\\' && link[link.size() - 2] != ':') link.truncate(link.size() - 1);
  const uint32_t linkAttributes = os::GetFileAttributes(link.c_str());
  if (((attributes | linkAttributes) & os::kAttrReparsePoint) && linkAttributes != os::kInvalidAttributes) {
    os::RemoveDirectory(link.c_str());
    return;
  }
  os::FindData entry;
  const os::FindHandle search = os::FindFirst((path + "\\*.*").c_str(), &entry);
  if (search != os::kNoFind) {
    do {
      const Text child = path + "\\" + entry.name;
      const uint32_t childAttributes = os::GetFileAttributes(child.c_str());
      if (childAttributes != os::kInvalidAttributes && !(childAttributes & os::kAttrDirectory))
        os::DeleteFile(child.c_str());
      if (strcmp(entry.name, ".") != 0 && strcmp(entry.name, "..") != 0 && IsDirectory(child)) DeleteTree(child);
    } while (os::FindNext(search, &entry));
    os::FindClose(search);
  }
  os::RemoveDirectory(path.c_str());
}

}  // namespace morvik
