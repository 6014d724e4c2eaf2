// The real archives made by other tools (the shared legacy collection), and the little-endian
// reads the tests use to pick them apart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::testing {

// The collection's folder, with a trailing slash.
std::string LegacyFixtureDir();

// Its .zip files by name, sorted. False when the folder is not there.
bool ListLegacyFixtureArchives(std::vector<std::string>* names);

inline uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }

}  // namespace morvik::testing
