#include "driver/payload_bounds.h"

#include "stream/little_endian.h"

namespace morvik {
namespace {

constexpr uint32_t kPeHeaderOffsetField = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kCoffHeaderLength = 20;
constexpr uint32_t kSecurityDirectory = 4;  // the fifth data directory

}  // namespace

PeHeadersResult FindPeHeaders(const uint8_t* head, size_t length, PeHeaders* headers) {
  if (length < kPeHeaderOffsetField + 4 || head[0] != 'M' || head[1] != 'Z') return kPeNoMsDosHeader;
  const uint32_t pe = Get32(head + kPeHeaderOffsetField);
  // Compared by subtraction: on a 32-bit system an offset near 4 GiB would wrap an addition.
  if (pe > length || length - pe < 4 + kCoffHeaderLength || Get32(head + pe) != kPeSignature) return kPeNoPeSignature;
  PeHeaders& h = *headers;
  h.fileHeader = pe + 4;
  h.optionalHeader = pe + 4 + kCoffHeaderLength;
  h.optionalLength = Get16(head + h.fileHeader + 16);
  if (length - h.optionalHeader >= 2) h.magic = Get16(head + h.optionalHeader);
  // The directories follow the fields whose width depends on the format.
  if (h.magic == kMagicPe32) h.dataDirectories = h.optionalHeader + 96;
  if (h.magic == kMagicPe32Plus) h.dataDirectories = h.optionalHeader + 112;
  return kPeHeadersFound;
}

CertificateTable FindCertificateTable(const uint8_t* head, size_t length) {
  CertificateTable table;
  PeHeaders pe;
  if (FindPeHeaders(head, length, &pe) != kPeHeadersFound || pe.dataDirectories == 0) return table;
  const size_t entry = pe.dataDirectories + 8 * kSecurityDirectory;
  if (entry + 8 > length || entry + 8 > pe.optionalHeader + pe.optionalLength) return table;
  // The directory count stands right in front of the directories.
  if (Get32(head + pe.dataDirectories - 4) <= kSecurityDirectory) return table;
  // Unlike every other directory, this one holds a file offset, not a virtual address.
  table.offset = Get32(head + entry);
  table.size = Get32(head + entry + 4);
  if (table.size == 0) table.offset = 0;
  if (table.size != 0) table.entryOffset = static_cast<uint32_t>(entry);
  return table;
}

uint64_t PayloadEnd(const uint8_t* head, size_t headLength, uint64_t archiveStart, uint64_t fileLength) {
  const CertificateTable table = FindCertificateTable(head, headLength);
  if (table.size == 0 || table.offset < archiveStart || table.offset > fileLength) return fileLength;
  return table.offset;
}

}  // namespace morvik
