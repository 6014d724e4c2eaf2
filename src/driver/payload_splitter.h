// Cuts the archive appended to a copy of the stub into "uztemp.zip".
#pragma once

#include "base/text.h"

namespace morvik {

// The split-off archive's file name, in the folder it is cut into.
extern const char kSplitArchiveName[];  // "uztemp.zip", one copy for every file

// Writes folder + "uztemp.zip" with every byte of `source` from the position in the payload
// offset field on (the field's value minus 1 bytes are skipped; a value of 1 or less skips
// nothing) up to the end of the file, or in a signed installer up to its certificate table
// (PayloadEnd). `folder` must end with a backslash. Every file failure, and a field that does not
// convert, ends the process through the fatal-error report.
void SplitPayload(const Text& folder, const Text& source);

// The same with the offset field's text given, for a stub whose field is not this image's.
void SplitPayloadAt(const Text& folder, const Text& source, const Text& offsetField);

}  // namespace morvik
