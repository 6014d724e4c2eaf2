// Whether a stub file is a whole Windows program of ours before the packer patches and ships it:
// a stub cut short, a file holding nothing but the field texts, or another program with the texts
// pasted in would make an installer that Windows refuses to start or that never reads the fields.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "stub_fields_patch.h"

namespace morvik::pack {

// The reasons `image` (the stub part of a file, without anything appended) is not a whole
// PE32/PE32+ image with the three fields in its data; empty when it is. Checked: the
// MS-DOS and PE headers, an i386 or x86-64 GUI executable (not a DLL), the section table and
// every section's data inside the file, and each field wholly inside the data of one section
// that holds initialised, non-executable data.
std::vector<std::string> StubImageProblems(const std::vector<uint8_t>& image, const StubFieldPositions& at);

}  // namespace morvik::pack
