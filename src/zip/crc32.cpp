#include "zip/crc32.h"

namespace morvik {
namespace {

// Entry n is n run through eight steps of shift right and, when the bit shifted out was 1,
// XOR with the polynomial. Built once on first use: the stub ships no 1 KiB table.
struct Crc32Table {
  uint32_t entry[256];
  Crc32Table() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      entry[n] = c;
    }
  }
};

const Crc32Table& Table() {
  static const Crc32Table table;
  return table;
}

}  // namespace

uint32_t Crc32UpdateBytewise(uint32_t crc, const uint8_t* bytes, uint32_t length) {
  const uint32_t* t = Table().entry;
  for (uint32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, uint32_t length) {
  return Crc32UpdateBytewise(crc, bytes, length);
}

}  // namespace morvik
