/*
 * Tests raw little-endian record fields, in memory or read through the file, for ZIP64 signs; a
 * failed or short read counts as no sign.
 */
#include "zip/zip64_marks.h"

#include "stream/little_endian.h"

namespace morvik {

bool EndRecordHasZip64Marks(const uint8_t* record) {
  return Get32(record + 12) == kZip64Mark32 || Get32(record + 16) == kZip64Mark32;
}

bool HasZip64Locator(os::FileHandle file, uint64_t endRecordPos) {
  // Keeps the unsigned subtraction below from wrapping when the end record starts before offset
  // 20.
  if (endRecordPos < kZip64LocatorSize) return false;
  uint8_t sig[4];
  uint32_t got = 0;
  return os::SeekFile(file, endRecordPos - kZip64LocatorSize) && os::ReadFile(file, sig, 4, &got) && got == 4 &&
         HasSignature(sig, 0x06, 0x07);
}

bool ExtraFieldHasZip64(os::FileHandle file, uint64_t start, uint16_t length) {
  // One small read per record: extra fields hold a handful of them.
  for (uint32_t at = 0; at + 4 <= length;) {
    uint8_t head[4];
    uint32_t got = 0;
    if (!os::SeekFile(file, start + at) || !os::ReadFile(file, head, 4, &got) || got < 4) return false;
    if (Get16(head) == kZip64ExtraId) return true;
    // Counting the 4-byte head makes even an empty record advance; 32 bits hold the largest sum,
    // 65531 + 4 + 65535.
    at += 4u + Get16(head + 2);
  }
  return false;
}

bool ExtraFieldHasZip64(const uint8_t* field, uint16_t length) {
  for (uint32_t at = 0; at + 4 <= length; at += 4u + Get16(field + at + 2)) {
    if (Get16(field + at) == kZip64ExtraId) return true;
  }
  return false;
}

}  // namespace morvik
