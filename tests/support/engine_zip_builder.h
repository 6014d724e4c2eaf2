// Builds ZIP archives in memory with every field under the test's control, so a test can make
// exactly the malformed or unusual archive that shows a fault.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace morvik::testing {

using Bytes = std::vector<uint8_t>;

struct ZipEntrySpec {
  std::string name;  // raw name bytes as stored (may hold "/" or a zero byte)
  Bytes content;     // the uncompressed data
  // 0 stored, 8 deflated with zlib; any other number stores `content` as the "compressed" data.
  uint16_t method = 0;
  uint16_t flags = 0;  // extra flag bits (bit 0 marks encryption)
  // Bit 3: the local header leaves CRC and sizes to a data descriptor behind the data.
  bool dataDescriptor = false;
  bool descriptorSignature = true;
  bool localSizesWithDescriptor = false;  // keep the real sizes and CRC in the local header too
  uint32_t dosDateTime = 0x52CF528Fu;     // 2021-06-15 10:20:30, see DosDateTime()
  uint8_t host = 0;                       // high byte of "version made by": 0 MS-DOS, 3 Unix
  uint32_t externalAttributes = 0x20;
  std::string comment;
  Bytes extra;
  std::optional<uint32_t> crc;  // stored CRC instead of the real one
  std::optional<Bytes> data;    // stored compressed bytes instead of the real ones
  std::optional<uint32_t> centralCompressedSize;
  std::optional<uint32_t> declaredSize;  // uncompressed size in both headers instead of the real one
};

struct ZipArchiveSpec {
  Bytes prefix;  // bytes in front of the archive; offsets are not adjusted for them
  std::string comment;
  std::optional<uint16_t> entryCount;  // the end record's total count instead of the real one
  std::optional<uint32_t> directorySize;
  std::optional<uint32_t> directoryOffset;
};

struct BuiltZip {
  Bytes bytes;
  std::vector<uint32_t> localOffsets;  // of each local header, relative to the archive start
  uint32_t directoryOffset = 0;        // in the file (prefix included)
  uint32_t endOffset = 0;              // of the end record in the file
};

BuiltZip BuildZip(const std::vector<ZipEntrySpec>& entries, const ZipArchiveSpec& archive = ZipArchiveSpec());

// An MS-DOS date and time (local time).
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);
uint32_t Crc32Of(const Bytes& data);
Bytes DeflateRaw(const Bytes& data, int level = 6);
Bytes PatternBytes(size_t n, uint32_t seed = 1);  // varied, compressible bytes
Bytes TextBytes(const std::string& s);

}  // namespace morvik::testing
