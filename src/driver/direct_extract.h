// The direct-extract mode "123": extracts an archive split off earlier and offers to start the
// configured program from where it went.
#pragma once

#include "base/text.h"

namespace morvik {

// The destination override from the trimmed install-folder field: a leading "<WINDIR>" (any
// letter case) becomes the Windows folder, with a "\" put between it and a non-empty rest.
// Empty when the field is blank.
Text DestinationOverride(const Text& installDirField);

}  // namespace morvik
