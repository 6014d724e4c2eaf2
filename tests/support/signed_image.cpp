/*
 * Edits a PE image held in a byte vector so that it carries a certificate table at its end.
 * Headers must be in place first, because the later steps find the security directory by reading
 * the image, not from a fixed position. Appending a table and growing it both keep two lengths in
 * step: the directory's size and the one at the start of the record.
 */
#include "tests/support/signed_image.h"

#include <stdexcept>

namespace morvik::testing {
namespace {

void Put16At(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32At(Bytes* b, size_t at, uint32_t v) {
  Put16At(b, at, v & 0xFFFF);
  Put16At(b, at + 2, v >> 16);
}
// The top byte is widened before the shift, since shifting a promoted int by 24 could reach its
// sign bit.
uint32_t Get32At(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Wherever the image's MS-DOS header points (MakeFakeStub keeps its headers elsewhere).
size_t SecurityEntry(const Bytes& image) {
  // Skips the 4-byte signature and the 20-byte COFF header. For headers at 0x80 the optional
  // header is at 0x98, and the entry, the fifth of 8 bytes each, at 0x118 for PE32 or 0x128 for
  // PE32+.
  const size_t optional = Get32At(image, 0x3C) + 24;
  const bool plus = image[optional] == 0x0B && image[optional + 1] == 0x02;
  return optional + (plus ? 112 : 96) + 4 * 8;
}

void PadTo8(Bytes* b) {
  while (b->size() % 8 != 0) b->push_back(0);
}

}  // namespace

void WritePeHeaders(Bytes* image, bool pe32Plus) {
  if (image->size() < 0x200) throw std::runtime_error("image too small for PE headers");
  Bytes& b = *image;
  b[0] = 'M';
  b[1] = 'Z';
  Put32At(image, 0x3C, kTestPeOffset);
  b[kTestPeOffset] = 'P';
  b[kTestPeOffset + 1] = 'E';
  b[kTestPeOffset + 2] = 0;
  b[kTestPeOffset + 3] = 0;
  Put16At(image, kTestPeOffset + 4, pe32Plus ? 0x8664 : 0x14C);  // machine
  Put16At(image, kTestPeOffset + 20, pe32Plus ? 0xF0 : 0xE0);    // optional header length
  const size_t optional = kTestPeOffset + 24;
  Put16At(image, optional, pe32Plus ? 0x20B : 0x10B);
  const size_t count = optional + (pe32Plus ? 108 : 92);
  Put32At(image, count, 16);
  // Clears the 16 directories, whatever the image held there. The last byte written is below 0x188
  // even for PE32+, within the size demanded above.
  for (size_t i = count + 4; i < count + 4 + 16 * 8; ++i) b[i] = 0;
}

// Unlike other directories, this one holds a file offset, not a memory address.
void SetSecurityDirectory(Bytes* image, uint32_t offset, uint32_t size) {
  const size_t entry = SecurityEntry(*image);
  Put32At(image, entry, offset);
  Put32At(image, entry + 4, size);
}

Bytes FakeSignatureBlob(size_t contentLength) {
  // 0x82 announces two length bytes, high byte first: 700 is 0x02BC, giving 02 BC and a blob of
  // 704 bytes. Lengths above 65535 do not fit.
  Bytes blob = {0x30, 0x82, static_cast<uint8_t>(contentLength >> 8), static_cast<uint8_t>(contentLength)};
  for (size_t i = 0; i < contentLength; ++i) blob.push_back(static_cast<uint8_t>(i * 13 + 5));
  return blob;
}

uint32_t AppendCertificateTable(Bytes* image, const Bytes& blob) {
  PadTo8(image);
  const uint32_t at = static_cast<uint32_t>(image->size());
  Bytes record(8);
  record.insert(record.end(), blob.begin(), blob.end());
  PadTo8(&record);
  // Taken after padding, so the length covers header, blob and zeros: 8 + 704 = 712 for the
  // default blob.
  Put32At(&record, 0, static_cast<uint32_t>(record.size()));
  Put16At(&record, 4, 0x0200);  // WIN_CERT_REVISION_2_0
  Put16At(&record, 6, 0x0002);  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
  image->insert(image->end(), record.begin(), record.end());
  SetSecurityDirectory(image, at, static_cast<uint32_t>(record.size()));
  return at;
}

uint32_t GrowCertificateTable(Bytes* image, const Bytes& hidden) {
  const size_t entry = SecurityEntry(*image);
  const uint32_t table = Get32At(*image, entry), size = Get32At(*image, entry + 4);
  // Bytes added at the file's end join the table only if it ends there.
  if (size == 0 || table + size != image->size()) throw std::runtime_error("the table is not the file's end");
  const uint32_t at = static_cast<uint32_t>(image->size());
  image->insert(image->end(), hidden.begin(), hidden.end());
  PadTo8(image);
  // Counts the padding too: 10 hidden bytes after a file of 1720 bring it to 1736, so both lengths
  // grow by 16.
  const uint32_t added = static_cast<uint32_t>(image->size()) - at;
  SetSecurityDirectory(image, table, size + added);
  Put32At(image, table, Get32At(*image, table) + added);
  return at;
}

}  // namespace morvik::testing
