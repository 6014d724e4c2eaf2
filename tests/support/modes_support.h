// Helpers for the tests of the run modes and system helpers: stubs with an archive behind them,
// the user's TEMP in the host registry, the host trace.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::testing {

// Stores HKEY_CURRENT_USER\Environment\TEMP as a plain string.
void SetUserTemp(const std::string& folder);

// Everything traced since the last reset, one line each.
std::vector<std::string> TraceLines();

// A stub file: `prefixLength` bytes of stub image, then the archive bytes.
std::string StubWithArchive(size_t prefixLength, const std::vector<uint8_t>& archive);
// The payload offset field for that stub: the archive's 1-based position in six digits.
std::string OffsetField(size_t prefixLength);
// A small archive: SETUP.EXE (stored), docs/readme.txt (deflated), `extra` more stored entries.
std::vector<uint8_t> SmallArchive(int extra = 0);

}  // namespace morvik::testing
