// One walk through the central directory of a ZIP archive, one entry at a time.
//
// Memory stays bounded whatever the archive: the end record is searched for in 4096-byte windows
// from the end of the file, and the directory is held whole only when it is shorter than 64000
// bytes; a larger one is read forward through a 64000-byte window that slides over it.
#pragma once

#include <stdint.h>

#include "os/file.h"
#include "zip/target_path_limit.h"

namespace morvik {

constexpr uint32_t kMaxEntryName = kMaxTargetPath;
// A UTF-8 name (flag bit 11) is kept longer: it is converted before use, and each character of
// the ANSI form takes up to three UTF-8 bytes. A name cut at this length is cut UTF-8 or holds at
// least 260 characters, too many for a path: no cut name passes as a shorter one.
constexpr uint32_t kMaxUtf8EntryName = 3 * (kMaxEntryName + 1);
constexpr uint16_t kDirWindowSize = 64000;
constexpr uint32_t kEndSearchWindow = 4096;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kCentralHeaderSize = 46;

// Results of OpenZipDir and NextZipEntry.
enum ZipDirResult : int {
  kZipDirEntry = 0,       // an entry is current
  kZipDirEnd = 1,         // end of the directory (normal or not): no further entry
  kZipDirReadError = -1,  // no end record, or the archive could not be opened or read
  kZipDirStructure = -2,  // no room for a header before the end record, or the walk is closed
  kZipDirZip64 = -3,      // the end record defers to ZIP64 records, which this reader does not read
};

// The fields of the current central header.
struct ZipDirEntry {
  uint32_t dosDateTime = 0;  // time in the low 16 bits, date in the high 16 bits
  uint32_t uncompressedSize = 0;
  uint32_t compressedSize = 0;
  uint32_t localHeaderOffset = 0;
  uint32_t crc32 = 0;
  // Cut at a zero byte and at 259 characters (kMaxUtf8EntryName bytes for a UTF-8 name); "/" -> "\".
  char fileName[kMaxUtf8EntryName + 1] = {};
  uint16_t method = 0;
  uint16_t attributes = 0;  // MS-DOS attributes (low byte) for an MS-DOS host, else 0
  uint16_t flags = 0;
};

struct ZipDirReader {
  uint8_t* buffer = nullptr;  // none while the walk is closed
  uint16_t bufferSize = 0;    // kDirWindowSize marks the sliding-window mode
  uint16_t position = 0;      // offset of the next header to parse
  ZipDirEntry entry;
  os::FileHandle windowFile = os::kNoFile;  // open in the sliding-window mode only
  uint32_t validBytes = 0;                  // bytes of buffer holding directory data
};

// Scans the first `length` bytes of the file backwards, in kEndSearchWindow windows, for the last
// "PK\5\6" that leaves room for a whole end record: kZipDirEntry with the record's 22 bytes in
// `record` and its file offset in *recordPos, else kZipDirReadError. OpenZipDir's search, for the
// host tools to find the same record.
int FindEndRecord(os::FileHandle file, uint64_t length, uint8_t* record, uint64_t* recordPos);

// Opens a walk and parses the first entry. `entryCount` receives the end record's total entry
// count as soon as the record is found, even when the walk then fails.
ZipDirResult OpenZipDir(const char* archivePath, ZipDirReader* reader, uint16_t* entryCount);
// Parses the next entry; any non-zero result has closed the walk.
ZipDirResult NextZipEntry(ZipDirReader* reader);
// Releases the walk; does nothing on a closed one.
void CloseZipDir(ZipDirReader* reader);

}  // namespace morvik
