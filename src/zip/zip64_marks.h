// Signs of ZIP64 in an archive. The engine reads 32-bit sizes and offsets only, so an archive or
// entry that keeps its real values in ZIP64 records cannot be read correctly: it is refused as a
// format the engine does not support, before anything is written.
#pragma once

#include <stdint.h>

#include "os/file.h"

namespace morvik {

constexpr uint32_t kZip64Mark32 = 0xFFFFFFFFu;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64LocatorSize = 20;

// The end record (22 bytes) says its values stand in a ZIP64 end record: an all-ones directory
// size or offset. (An entry count of 0xFFFF alone is a real count of 65535 entries.)
bool EndRecordHasZip64Marks(const uint8_t* record);

// The 20 bytes in front of the end record are a ZIP64 end-record locator ("PK\6\7").
bool HasZip64Locator(os::FileHandle file, uint64_t endRecordPos);

// The extra field of `length` bytes at `start` holds a ZIP64 record (id 0x0001). Records are
// walked by their lengths; a record that runs past the field ends the walk. Leaves the file
// position anywhere.
bool ExtraFieldHasZip64(os::FileHandle file, uint64_t start, uint16_t length);
// The same walk over an extra field already in memory.
bool ExtraFieldHasZip64(const uint8_t* field, uint16_t length);

}  // namespace morvik
