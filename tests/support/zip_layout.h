// Builds ZIP archives in memory from a layout in which every field is under the test's control,
// so a test can make exactly the malformed or unusual archive that shows a fault.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvik::testing {

using Bytes = std::vector<uint8_t>;

// One entry: its local header, data (and data descriptor) and central header.
struct ZipEntryLayout {
  ZipEntryLayout() = default;
  ZipEntryLayout(std::string entryName, Bytes entryContent)
      : name(std::move(entryName)), content(std::move(entryContent)) {}

  std::string name;  // raw name bytes as stored (may hold "/", "\" or a zero byte)
  Bytes content;     // the uncompressed data; its CRC-32 goes into the headers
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
  Bytes extra;         // extra field of both headers
  Bytes centralExtra;  // more extra field, in the central header only
  // Both sizes 0xFFFFFFFF in both headers, the real ones in a ZIP64 extra field (version 4.5).
  bool zip64Sizes = false;
  std::optional<uint32_t> crc;  // stored CRC instead of the real one
  std::optional<Bytes> data;    // stored compressed bytes instead of the real ones
  std::optional<uint32_t> centralCompressedSize;
  std::optional<uint32_t> declaredSize;  // uncompressed size in both headers instead of the real one
};

// What surrounds the entries: bytes in front, the end record, a ZIP64 end record.
struct ZipArchiveLayout {
  Bytes prefix;  // bytes in front of the archive
  // Whether offsets count the prefix (an archive with bytes in front, as zip -A leaves it) or,
  // as in a stub with its archive appended, start at the archive's first byte.
  bool offsetsCountPrefix = false;
  std::string comment;
  std::optional<uint16_t> entryCount;  // the end record's total count instead of the real one
  int32_t entryCountAdjust = 0;        // added to both of the end record's counts
  std::optional<uint32_t> directorySize;
  std::optional<uint32_t> directoryOffset;
  // A ZIP64 end record and locator in front of the end record, whose counts and offset then
  // say 0xFFFF and 0xFFFFFFFF.
  bool zip64EndRecord = false;
};

// An entry whose data some encoder has already compressed by `method` (`compressed` is stored as
// is); `content` gives the sizes and the CRC.
ZipEntryLayout CompressedEntry(std::string name, uint16_t method, uint16_t flags, Bytes content, Bytes compressed,
                               bool dataDescriptor = false);

struct BuiltZip {
  Bytes bytes;
  std::vector<uint32_t> localOffsets;  // of each local header, relative to the archive start
  uint32_t directoryOffset = 0;        // in the file (prefix included)
  uint32_t endOffset = 0;              // of the end record in the file
};

BuiltZip BuildZip(const std::vector<ZipEntryLayout>& entries, const ZipArchiveLayout& archive = ZipArchiveLayout());

// An MS-DOS date and time (local time).
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);
uint32_t Crc32Of(const Bytes& data);
// Raw Deflate (no zlib header) with zlib.
Bytes DeflateRaw(const Bytes& data, int level = 6);

}  // namespace morvik::testing
