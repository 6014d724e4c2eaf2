// The REMOVE mode: deletes a work folder registered for removal, but only one that lies inside
// the Windows folder's Temp folder.
#pragma once

#include "base/text.h"

namespace morvik {

// True when `folder` names a folder strictly inside <Windows folder>\Temp\: its full-path form
// starts with that prefix (letter case aside), at least one named component follows, no
// component is only dots and blanks, and no folder between Temp and the last component is a
// link. RemoveTempFolder deletes exactly the folders this allows.
bool IsRemovableTempFolder(const Text& folder);

}  // namespace morvik
