// The few places of a PE file's headers that the packer reads or sets: the time stamp, the
// checksum, the section table and the data directories, read on top of the headers as the stub
// finds them (driver/payload_bounds.h). Nothing here follows RVAs into the image; the resource
// writer does that with the section table found here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

#include "driver/payload_bounds.h"
#include "stream/little_endian.h"

namespace morvik::pack {

struct PeSection {
  char name[9] = {};
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawPointer = 0;
  uint32_t characteristics = 0;
  size_t headerAt = 0;  // file offset of its 40-byte entry in the section table
};

struct PeLayout {
  size_t timeStampAt = 0;        // file offset of the file header's TimeDateStamp
  size_t checkSumAt = 0;         // file offset of the optional header's CheckSum
  size_t sizeOfImageAt = 0;      // file offset of SizeOfImage
  size_t sizeOfInitDataAt = 0;   // file offset of SizeOfInitializedData
  size_t dataDirectoriesAt = 0;  // file offset of the first data directory entry
  uint32_t dataDirectoryCount = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfHeaders = 0;
  bool pe32Plus = false;
  std::vector<PeSection> sections;
};

// Data directory indexes used here.
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kCertificateDirectory = 4;
constexpr uint32_t kRelocationDirectory = 5;

// The layout of a PE image, or nothing when the bytes are not one (no "MZ", no "PE\0\0", a
// header that runs past the end, an unknown optional header).
std::optional<PeLayout> ReadPeLayout(const std::vector<uint8_t>& image);

// The section table behind the optional header of `headers` (which must lie in `image`); false
// when the image ends inside the table.
bool ReadSectionTable(const std::vector<uint8_t>& image, const PeHeaders& headers, std::vector<PeSection>* sections);

void WriteLe32(uint8_t* p, uint32_t value);
void WriteLe16(uint8_t* p, uint16_t value);

// The PE checksum as Windows' CheckSumMappedFile computes it: 16-bit little-endian words added
// with end-around carry, then the file's length added. Fed in any pieces; the bytes of the
// checksum field itself must be zero when they pass through.
class PeChecksum {
 public:
  void Add(const uint8_t* data, size_t size);
  uint32_t Finish() const;

 private:
  uint64_t sum_ = 0;
  uint64_t length_ = 0;
  int pendingLowByte_ = -1;  // a word's first byte when a piece ended in the middle of it
};

}  // namespace morvik::pack
