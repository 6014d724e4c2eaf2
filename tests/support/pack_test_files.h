// Helpers for the morvik-pack tests: fake stubs and running the built tools.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::testing {

using Bytes = std::vector<uint8_t>;

// A file that looks enough like a stub as built: the headers of an i386 GUI program whose
// ".data" section runs from kFakeStubDataStart to the end, filler, the three fields with their
// contents as built (each once) in the middle of the file, more filler, `size` bytes in all.
constexpr uint32_t kFakeStubPeHeader = 0x100;
constexpr uint32_t kFakeStubHeadersSize = 0x200;
constexpr uint32_t kFakeStubDataStart = 0x400;
Bytes MakeFakeStub(size_t size = 16896);

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// Runs a program with arguments (no shell); `fileSizeLimit` > 0 caps the files it may write:
// a write past it fails with EFBIG, or with `signalAtLimit` the program gets SIGXFSZ.
ToolRun RunProgram(const std::vector<std::string>& argv, uint64_t fileSizeLimit = 0, bool signalAtLimit = false);
// The built morvik-pack.
std::string PackToolPath();
ToolRun RunPackTool(const std::vector<std::string>& args, uint64_t fileSizeLimit = 0, bool signalAtLimit = false);
// True when `program` can be found on PATH.
bool HaveProgram(const std::string& program);

}  // namespace morvik::testing
