// Test-only ZIP plumbing for the legacy-method tests and benchmark: list an archive's entries from
// its central directory, and have other tools check an archive (tests/support/zip_layout.h builds
// them).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::testing {

struct ZipEntryInfo {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t localHeaderOffset = 0;
  uint64_t dataOffset = 0;  // from the local header: where the compressed bytes start
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);
// Every central-directory entry of a single-disk, non-ZIP64 archive; empty when none is found.
std::vector<ZipEntryInfo> ListZipEntries(const std::vector<uint8_t>& archive);

// Writes the archive to a scratch file and runs `command` (e.g. "unzip -tqq") on it as a black
// box. Empty when it succeeded, else what went wrong and what the tool said.
std::string ToolRejects(const std::string& command, const std::vector<uint8_t>& archive);
// Whether a program of this name is on the PATH.
bool HaveTool(const std::string& name);

}  // namespace morvik::testing
