// Test-only ZIP plumbing for the legacy-method tests and benchmark: list an archive's entries from
// its central directory (zip_layout.h builds archives, programs.h has other tools check them).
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

}  // namespace morvik::testing
