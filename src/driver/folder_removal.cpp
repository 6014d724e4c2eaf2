/*
 * Turns a folder path into a RunOnce value by joining text, without checking that the folder
 * exists.
 */
#include "driver/folder_removal.h"

#include "os/path_parts.h"
#include "system/ex_registry.h"
#include "system/paths_folders.h"

namespace morvik {

// kRemoveMiddle spells this name out again; change both together, or the RunOnce command misses
// the copy.
const char kCleanupCopyName[] = "morvik_r.exe";

namespace {
// The program's closing quote and the mode word between the two quoted paths.
constexpr char kRemoveMiddle[] = "morvik_r.exe\" REMOVE ";
static_assert(sizeof kRemoveMiddle - 1 == 21, "the cleanup command's middle part");
}  // namespace

Text RemovalCommand(const Text& folder) {
  Text command("\"");
  command.append(GetTempDir()).append(kRemoveMiddle).append('"').append(folder).append('"');
  return command;
}

void RegisterFolderRemoval(const Text& valueName, const Text& folder) {
  WriteRunOnceValue(valueName, RemovalCommand(folder));
}

Text RemovalValueName(const Text& path) {
  Text folder = FolderPart(path);
  if (!folder.empty() && folder.back() == '\\') folder.truncate(folder.size() - 1);
  folder.append(".uni");
  return NamePart(folder);
}

}  // namespace morvik
