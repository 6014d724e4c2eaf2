#include "zip/crc32.h"

#include <string.h>

namespace morvik {
namespace {

// Slicing-by-8 tables: entry[0] is the classic table (n run through eight steps of shift right
// and, when the bit shifted out was 1, XOR with the polynomial); entry[k][n] is the CRC of byte n
// followed by k zero bytes, so eight input bytes fold in with eight independent lookups.
// Built on first use: the stub ships code, not 8 KiB of tables.
struct Crc32Tables {
  uint32_t entry[8][256];
  Crc32Tables() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      entry[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (int k = 1; k < 8; ++k) entry[k][n] = (entry[k - 1][n] >> 8) ^ entry[0][entry[k - 1][n] & 0xFF];
  }
};

const Crc32Tables& Tables() {
  static const Crc32Tables tables;
  return tables;
}

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t Crc32UpdateBytewise(uint32_t crc, const uint8_t* bytes, uint32_t length) {
  const uint32_t* t = Tables().entry[0];
  for (uint32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, uint32_t length) {
  const Crc32Tables& t = Tables();
  while (length >= 8) {
    const uint32_t lo = LoadLittleEndian32(bytes) ^ crc;
    const uint32_t hi = LoadLittleEndian32(bytes + 4);
    crc = t.entry[7][lo & 0xFF] ^ t.entry[6][(lo >> 8) & 0xFF] ^ t.entry[5][(lo >> 16) & 0xFF] ^ t.entry[4][lo >> 24] ^
          t.entry[3][hi & 0xFF] ^ t.entry[2][(hi >> 8) & 0xFF] ^ t.entry[1][(hi >> 16) & 0xFF] ^ t.entry[0][hi >> 24];
    bytes += 8;
    length -= 8;
  }
  const uint32_t* t0 = t.entry[0];
  while (length--) crc = (crc >> 8) ^ t0[(crc ^ *bytes++) & 0xFF];
  return crc;
}

}  // namespace morvik
