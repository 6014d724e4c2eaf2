// The cleanup mode, "REMOVE <folder>" (any case; the command the install run registers under
// RunOnce): deletes a work folder registered for removal, but only one that lies inside the
// Windows folder's Temp folder or inside the user's TEMP folder.
#pragma once

#include "base/text.h"
#include "driver/stub_arguments.h"

namespace morvik {

// The mode's entry: RemoveTempFolder(argument 2).
void RunCleanup(const StubArguments& args);
// Deletes `folder` with everything in it when IsRemovableTempFolder allows it; nothing otherwise.
void RemoveTempFolder(const Text& folder);

// True when `folder` names a folder strictly inside <Windows folder>\Temp\ or inside the TEMP
// folder the install run uses (GetTempDir; only when it starts at a root and is not a root
// itself): its full-path form starts with that folder (letter case aside), at least one named
// component follows, no component of `folder` is only dots and blanks, and no folder between the
// base and the last component is a link. RemoveTempFolder deletes exactly the folders this allows.
bool IsRemovableTempFolder(const Text& folder);

}  // namespace morvik
