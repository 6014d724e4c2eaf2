// Registering a folder for deletion at the next logon: a RunOnce value that starts the cleanup
// copy of the stub with REMOVE and the folder.
#pragma once

#include "base/text.h"

namespace morvik {

// The file name of the stub's cleanup copy in the TEMP folder.
extern const char kCleanupCopyName[];  // "morvik_r.exe", one copy for every file

// "<TempDir>morvik_r.exe" REMOVE "<folder>", with TempDir read afresh. The folder keeps its
// trailing backslash: the argument rules have no escape character, so "\" before the closing
// quote stays part of argument 2.
Text RemovalCommand(const Text& folder);
// Stores RemovalCommand(folder) as the RunOnce value `valueName`; failures are silent.
void RegisterFolderRemoval(const Text& valueName, const Text& folder);
// The value name for a path: the last folder of its folder part, plus ".uni" (C:\T\Pkg\ gives
// Pkg.uni, a drive root ".uni").
Text RemovalValueName(const Text& path);

}  // namespace morvik
