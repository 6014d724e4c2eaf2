#include "driver/payload_bounds.h"

#include "stream/little_endian.h"

namespace morvik {
namespace {

constexpr uint32_t kPeHeaderOffsetField = 0x3C;
constexpr uint32_t kCoffHeaderLength = 20;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint32_t kSecurityDirectory = 4;  // the fifth data directory

}  // namespace

CertificateTable FindCertificateTable(const uint8_t* head, size_t length) {
  CertificateTable table;
  if (length < kPeHeaderOffsetField + 4 || head[0] != 'M' || head[1] != 'Z') return table;
  const uint64_t pe = Get32(head + kPeHeaderOffsetField);
  const uint64_t optional = pe + 4 + kCoffHeaderLength;
  if (optional + 2 > length || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0)
    return table;
  const uint16_t optionalLength = Get16(head + pe + 4 + 16);
  const uint16_t magic = Get16(head + optional);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return table;
  // The directory count and the directories follow the fields whose width depends on the format.
  const uint64_t countAt = optional + (magic == kMagicPe32 ? 92 : 108);
  const uint64_t entry = countAt + 4 + 8 * kSecurityDirectory;
  if (entry + 8 > length || entry + 8 > optional + optionalLength) return table;
  if (Get32(head + countAt) <= kSecurityDirectory) return table;
  // Unlike every other directory, this one holds a file offset, not a virtual address.
  table.offset = Get32(head + entry);
  table.size = Get32(head + entry + 4);
  if (table.size == 0) table.offset = 0;
  if (table.size != 0) table.entryOffset = entry;
  return table;
}

uint64_t PayloadEnd(const uint8_t* head, size_t headLength, uint64_t archiveStart, uint64_t fileLength) {
  const CertificateTable table = FindCertificateTable(head, headLength);
  if (table.size == 0 || table.offset < archiveStart || table.offset > fileLength) return fileLength;
  return table.offset;
}

}  // namespace morvik
