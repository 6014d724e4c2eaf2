/*
 * Finds the header fields the packer needs and returns them as file offsets, so that callers can
 * patch the bytes in place, along with a few values and the section table. ReadPeLayout builds on
 * FindPeHeaders and then calls ReadSectionTable. PeChecksum is independent of both and sums a file
 * as it streams by.
 */
#include "pe_image.h"

#include <string.h>

namespace morvik::pack {

namespace {

constexpr size_t kSectionHeaderLength = 40;

}  // namespace

// Written byte by byte, so neither host byte order nor alignment matters: 0x11223344 is stored as
// 44 33 22 11.
void WriteLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// Entries are appended; the vector is not cleared first.
bool ReadSectionTable(const std::vector<uint8_t>& image, const PeHeaders& headers, std::vector<PeSection>* sections) {
  const size_t table = headers.optionalHeader + headers.optionalLength;
  const uint16_t count = Get16(&image[headers.fileHeader + 2]);
  // The first test keeps the subtraction from wrapping. Dividing counts whole entries: 100 bytes
  // left hold 2, so a count of 3 fails.
  if (table > image.size() || (image.size() - table) / kSectionHeaderLength < count) return false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* s = &image[table + kSectionHeaderLength * i];
    PeSection section;
    // A full eight-character name has no terminator in the file; the zeroed ninth byte supplies
    // it.
    memcpy(section.name, s, 8);
    section.virtualSize = Get32(s + 8);
    section.virtualAddress = Get32(s + 12);
    section.rawSize = Get32(s + 16);
    section.rawPointer = Get32(s + 20);
    section.characteristics = Get32(s + 36);
    section.headerAt = table + kSectionHeaderLength * i;
    sections->push_back(section);
  }
  return true;
}

std::optional<PeLayout> ReadPeLayout(const std::vector<uint8_t>& image) {
  const size_t size = image.size();
  const uint8_t* d = image.data();
  PeHeaders h;
  if (FindPeHeaders(d, size, &h) != kPeHeadersFound) return std::nullopt;
  const size_t opt = h.optionalHeader;
  const uint16_t optionalSize = h.optionalLength;
  if (size - opt < optionalSize || optionalSize < 2 || h.dataDirectories == 0) return std::nullopt;
  const size_t directoriesAt = h.dataDirectories;
  if (directoriesAt > opt + optionalSize) return std::nullopt;
  PeLayout layout;
  layout.pe32Plus = h.magic == kMagicPe32Plus;
  layout.timeStampAt = h.fileHeader + 4;
  layout.sizeOfInitDataAt = opt + 8;
  layout.sectionAlignment = Get32(d + opt + 32);
  layout.fileAlignment = Get32(d + opt + 36);
  layout.sizeOfImageAt = opt + 56;
  layout.sizeOfHeaders = Get32(d + opt + 60);
  layout.checkSumAt = opt + 64;
  layout.dataDirectoriesAt = directoriesAt;
  // The declared count sits just before the directories and is cut to what fits: 128 bytes left in
  // the optional header allow 16.
  const uint32_t count = Get32(d + directoriesAt - 4);
  layout.dataDirectoryCount = count < (opt + optionalSize - directoriesAt) / 8
                                  ? count
                                  : static_cast<uint32_t>((opt + optionalSize - directoriesAt) / 8);
  if (!ReadSectionTable(image, h, &layout.sections)) return std::nullopt;
  return layout;
}

void PeChecksum::Add(const uint8_t* data, size_t size) {
  length_ += size;
  size_t i = 0;
  // Completes the word split between two pieces; an empty piece leaves the byte waiting.
  if (pendingLowByte_ >= 0 && size > 0) {
    sum_ += static_cast<uint64_t>(pendingLowByte_) | static_cast<uint64_t>(data[0]) << 8;
    pendingLowByte_ = -1;
    i = 1;
  }
  for (; i + 1 < size; i += 2) sum_ += static_cast<uint64_t>(data[i]) | static_cast<uint64_t>(data[i + 1]) << 8;
  if (i < size) pendingLowByte_ = data[i];
}

// Changes no state. Carries are folded until 16 bits remain: 0x1FFFF becomes 0x10000, then 1.
uint32_t PeChecksum::Finish() const {
  // A last odd byte counts as a word whose high byte is zero.
  uint64_t sum = sum_ + (pendingLowByte_ >= 0 ? static_cast<uint64_t>(pendingLowByte_) : 0);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + length_);
}

}  // namespace morvik::pack
