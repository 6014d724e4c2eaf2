#include "driver/cleanup_mode.h"

#include "driver/modes.h"
#include "os/file.h"
#include "os/path.h"
#include "system/paths_folders.h"

namespace morvik {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A component such as "." or ".." (or "..  ") can lead the delete out of the Temp folder.
bool HasDotsOnlyComponent(const Text& path) {
  size_t start = 0;
  while (start < path.size()) {
    size_t end = start;
    bool onlyDots = true;
    for (; end < path.size() && !IsSeparator(path[end]); ++end)
      if (path[end] != '.' && path[end] != ' ') onlyDots = false;
    if (end > start && onlyDots) return true;
    start = end + 1;
  }
  return false;
}

// Walks the components behind `prefix` in `full`. False when none is named (the Temp folder
// itself) or when a folder on the way to the last one is a junction or link, through which the
// delete would reach a tree outside Temp.
bool NamedAndLinkFree(const Text& full, size_t prefixLength) {
  bool named = false;
  size_t start = prefixLength;
  while (start < full.size()) {
    size_t end = full.find('\\', start);
    if (end == Text::npos) end = full.size();
    if (end > start) {
      if (named) {
        // The component before this one is a folder on the way.
        const uint32_t attributes = os::GetFileAttributes(full.substr(0, start - 1).c_str());
        if (attributes != os::kInvalidAttributes && (attributes & os::kAttrReparsePoint)) return false;
      }
      named = true;
    }
    start = end + 1;
  }
  return named;
}

}  // namespace

bool IsRemovableTempFolder(const Text& folder) {
  if (folder.empty() || HasDotsOnlyComponent(folder)) return false;
  const Text windows = GetWindowsDir();
  if (windows.empty()) return false;  // no Windows folder, no Temp folder to compare with
  // Both sides in the system's full-path form, so "/" and ".." cannot disguise a path.
  const Text full = os::FullPathName(folder.c_str());
  const Text prefix = UpperAscii(os::FullPathName((windows + "\\Temp\\").c_str()));
  if (full.empty() || prefix.empty()) return false;
  if (UpperAscii(full).find(prefix.c_str()) != 0) return false;
  return NamedAndLinkFree(full, prefix.size());
}

void RemoveTempFolder(const Text& folder) {
  if (IsRemovableTempFolder(folder)) DeleteTree(folder);
}

}  // namespace morvik
