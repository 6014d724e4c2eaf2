// Helpers for the morvik-pack tests: fake stubs and running the built tools.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/programs.h"

namespace morvik::testing {

using Bytes = std::vector<uint8_t>;

// A file that looks enough like a stub as built: the headers of an i386 GUI program whose
// ".data" section runs from kFakeStubDataStart to the end, filler, the three fields with their
// contents as built (each once) in the middle of the file, more filler, `size` bytes in all.
constexpr uint32_t kFakeStubPeHeader = 0x100;
constexpr uint32_t kFakeStubHeadersSize = 0x200;
constexpr uint32_t kFakeStubDataStart = 0x400;
Bytes MakeFakeStub(size_t size = 16896);

// The built morvik-pack.
std::string PackToolPath();
ToolRun RunPackTool(const std::vector<std::string>& args, uint64_t fileSizeLimit = 0, bool signalAtLimit = false);

}  // namespace morvik::testing
