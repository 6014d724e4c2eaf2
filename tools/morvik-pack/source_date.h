// SOURCE_DATE_EPOCH, the reproducible-builds convention for "the time these sources were last
// changed": where set, no archived file is newer than it and it becomes the PE time stamp, so
// two builds of the same sources give the same bytes whenever and wherever they run.
#pragma once

#include <stdint.h>

#include <optional>

namespace morvik::pack {

// The value of `text` (the variable's contents; null when unset). Unset or empty gives nothing;
// anything but decimal digits, or a time the PE header's 32-bit time stamp cannot hold, is a
// usage error: a build that asked for reproducible output must not silently get another one.
std::optional<int64_t> ParseSourceDateEpoch(const char* text);

// The same, read from the environment.
std::optional<int64_t> SourceDateEpochFromEnvironment();

}  // namespace morvik::pack
