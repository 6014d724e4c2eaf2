#include "driver/cleanup.h"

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

// The number of named components of a path ("C:" counts as one).
size_t NamedComponents(const Text& path) {
  size_t count = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (!IsSeparator(path[i]) && (i == 0 || IsSeparator(path[i - 1]))) ++count;
  return count;
}

// True when `full` (in full-path form) lies strictly inside `base` (full-path form, upper case,
// trailing backslash): it starts with the base, letter case aside, at least one named component
// follows, and no folder between the base and the last component is a link.
bool StrictlyInside(const Text& full, const Text& base) {
  if (base.empty() || full.size() < base.size()) return false;
  for (size_t i = 0; i < base.size(); ++i)
    if (UpperAsciiChar(full[i]) != base[i]) return false;
  return NamedAndLinkFree(full, base.size());
}

// <Windows folder>\Temp\ in full-path form, upper case; empty when the Windows folder is unknown
// ("\Temp\" alone would be the Temp folder of the current drive's root).
Text WindowsTempBase() {
  Text windows = GetWindowsDir();
  if (windows.empty()) return Text();
  windows.append("\\Temp\\");
  return UpperAscii(os::FullPathName(windows.c_str()));
}

// The TEMP folder the install run puts its work folders in (read the same way, through
// GetTempDir), in full-path form, upper case. Empty, so that it allows nothing, when TEMP is
// missing, relative (it would be resolved against whatever folder the cleanup starts in) or a
// root: strictly inside "C:\\" is the whole drive.
Text UserTempBase() {
  const Text temp = GetTempDir();
  if (!StartsAtRoot(temp)) return Text();
  // Beyond its root: a drive ("C:"), or a server and a share ("\\server\share").
  const bool network = temp.size() >= 2 && IsSeparator(temp[0]) && IsSeparator(temp[1]);
  const bool drive = temp.size() >= 2 && temp[1] == ':';
  const Text full = UpperAscii(os::FullPathName(temp.c_str()));
  if (full.empty() || full.back() != '\\' || NamedComponents(full) <= (network ? 2u : drive ? 1u : 0u)) return Text();
  return full;
}

}  // namespace

bool IsRemovableTempFolder(const Text& folder) {
  if (folder.empty() || HasDotsOnlyComponent(folder)) return false;
  // Compared in the system's full-path form, so "/" and ".." cannot disguise a path.
  const Text full = os::FullPathName(folder.c_str());
  if (full.empty()) return false;
  return StrictlyInside(full, WindowsTempBase()) || StrictlyInside(full, UserTempBase());
}

void RemoveTempFolder(const Text& folder) {
  if (IsRemovableTempFolder(folder)) DeleteTree(folder);
}

void RunCleanup(const StubArguments& args) { RemoveTempFolder(args.arg2); }

}  // namespace morvik
