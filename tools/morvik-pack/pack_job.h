// One packaging run: stub + archive (ready or made from a folder) -> installer.
#pragma once

#include <ostream>

#include "pack_options.h"

namespace morvik::pack {

// Packs as the options say. Warnings and the closing summary go to `report`; a refusal or failure
// throws PackError and leaves no output file behind.
void RunPack(const PackOptions& options, std::ostream& report);

// What the stub's SIZE mode shows for this stub: its size in bytes + 1.
void RunSize(const PackOptions& options, std::ostream& out);

}  // namespace morvik::pack
