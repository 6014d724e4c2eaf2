// The two small status windows shown while the stub copies itself and while it extracts.
#pragma once

#include "os/ui.h"

namespace morvik {

// "Copying Files..." in a window captioned "Installer", centred a little low on the desktop.
os::Window ShowCopyingWindow();
// "Extracting, 0% complete" in the same kind of window; its label becomes g_progressLabel, whose
// text the extraction then rewrites.
os::Window ShowExtractingWindow();

}  // namespace morvik
