// The ZIP CRC-32 (reflected, polynomial 0xEDB88320). The register is neither preset nor
// complemented here: callers start from 0xFFFFFFFF and complement at the end.
#pragma once

#include <stdint.h>

namespace morvik {

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, uint32_t length);
// One table lookup per byte: the reference the sliced version is checked against.
uint32_t Crc32UpdateBytewise(uint32_t crc, const uint8_t* bytes, uint32_t length);

#if MORVIK_HOST
// Test hook: turns the widest methods the processor offers down, so that each one is checked on
// any machine. 0 the best there is, 1 no 512-bit registers, 2 no carry-less multiply at all.
void LimitCrc32Method(int limit);
// The method the last Crc32Update call used: "wide-folding", "folding" or "tables".
const char* LastCrc32Method();
#endif

}  // namespace morvik
