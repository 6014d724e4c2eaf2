// Running programs from a test: the tools this build makes, and other tools as black boxes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::testing {

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// Runs a program with arguments (no shell); one of this build's programs goes through the
// emulator in MORVIK_TOOL_EMULATOR where the build is for another processor. `fileSizeLimit` > 0
// caps the files it may write: a write past it fails with EFBIG, or with `signalAtLimit` the
// program gets SIGXFSZ.
ToolRun RunProgram(const std::vector<std::string>& argv, uint64_t fileSizeLimit = 0, bool signalAtLimit = false);
// True when `program` can be found on PATH.
bool HaveProgram(const std::string& program);
// Writes the archive to a scratch file and runs `command` (words separated by blanks, e.g.
// "unzip -tqq") on it. Empty when the command succeeded, else what went wrong and what it said.
std::string ToolRejects(const std::string& command, const std::vector<uint8_t>& archive);

}  // namespace morvik::testing
