#include "zip/zip_dir_reader.h"

#include <stdlib.h>
#include <string.h>

#include "stream/little_endian.h"
#include "zip/zip64_marks.h"

namespace morvik {

// Scans the file backwards in overlapping windows for the last "PK\5\6" that leaves room for a
// whole end record. Consecutive windows overlap by 22 bytes, so every start position is tested
// exactly once, as if the whole file had been scanned. On success the record's 22 bytes are
// copied to `record` and its file offset stored in *recordPos.
int FindEndRecord(os::FileHandle file, uint64_t length, uint8_t* record, uint64_t* recordPos) {
  if (length == 0) return kZipDirReadError;
  const uint32_t window = length < kEndSearchWindow ? static_cast<uint32_t>(length) : kEndSearchWindow;
  uint8_t* search = static_cast<uint8_t*>(malloc(window));
  if (!search) return kZipDirReadError;
  uint64_t start = length - window;
  int result = kZipDirReadError;
  for (;;) {
    uint32_t got = 0;
    if (!os::SeekFile(file, start) || !os::ReadFile(file, search, window, &got) || got < window) break;
    bool found = false;
    if (window >= kEndRecordSize) {
      for (uint32_t i = window - kEndRecordSize + 1; i-- > 0;) {
        if (HasSignature(search + i, 0x05, 0x06)) {
          memcpy(record, search + i, kEndRecordSize);
          *recordPos = start + i;
          found = true;
          break;
        }
      }
    }
    if (found) {
      result = kZipDirEntry;
      break;
    }
    // A window shorter than a record is the whole file: nothing more to scan.
    if (start == 0 || window < kEndRecordSize) break;
    const uint64_t step = window - kEndRecordSize;
    start = start > step ? start - step : 0;
  }
  free(search);
  return result;
}

namespace {

void ParseEntryFields(const uint8_t* h, ZipDirEntry* e) {
  e->flags = Get16(h + 8);
  e->method = Get16(h + 10);
  e->dosDateTime = Get32(h + 12);
  e->crc32 = Get32(h + 16);
  e->compressedSize = Get32(h + 20);
  e->uncompressedSize = Get32(h + 24);
  e->localHeaderOffset = Get32(h + 42);
  // Only MS-DOS hosts (high byte of "version made by" = 0) store MS-DOS attributes.
  e->attributes = h[5] == 0 ? h[38] : 0;
  const uint16_t nameLength = Get16(h + 28);
  const uint32_t limit = (e->flags & 0x0800) != 0 ? kMaxUtf8EntryName : kMaxEntryName;
  uint32_t n = 0;
  while (n < nameLength && n < limit && h[kCentralHeaderSize + n] != 0) {
    const char c = static_cast<char>(h[kCentralHeaderSize + n]);
    e->fileName[n] = c == '/' ? '\\' : c;
    ++n;
  }
  e->fileName[n] = '\0';
}

uint32_t HeaderLength(const uint8_t* h) {
  return kCentralHeaderSize + static_cast<uint32_t>(Get16(h + 28)) + Get16(h + 30) + Get16(h + 32);
}

// In the sliding-window mode, moves the unparsed bytes to the front and refills the space the
// parsed ones leave behind. False when the read fails.
bool SlideWindow(ZipDirReader* r) {
  const uint32_t remaining = r->validBytes - r->position;
  memmove(r->buffer, r->buffer + r->position, remaining);
  uint32_t got = 0;
  const uint32_t consumed = r->position;
  if (consumed > 0 && !os::ReadFile(r->windowFile, r->buffer + remaining, consumed, &got)) return false;
  r->validBytes = remaining + got;
  r->position = 0;
  return true;
}

ZipDirResult ParseEntry(ZipDirReader* r) {
  uint32_t remaining = r->validBytes - r->position;
  // The three lengths are read only once 46 bytes are known to be valid.
  const auto headerFits = [&]() {
    return remaining >= kCentralHeaderSize && HeaderLength(r->buffer + r->position) <= remaining;
  };
  if (r->bufferSize == kDirWindowSize && !headerFits()) {
    if (!SlideWindow(r)) return kZipDirEnd;
    remaining = r->validBytes;
  }
  const uint8_t* h = r->buffer + r->position;
  if (remaining >= 4 && HasSignature(h, 0x05, 0x06)) return kZipDirEnd;
  if (!headerFits()) return kZipDirEnd;
  if (!HasSignature(h, 0x01, 0x02)) return kZipDirEnd;
  ParseEntryFields(h, &r->entry);
  r->position = static_cast<uint16_t>(r->position + HeaderLength(h));
  return kZipDirEntry;
}

}  // namespace

ZipDirResult OpenZipDir(const char* archivePath, ZipDirReader* reader, uint16_t* entryCount) {
  ZipDirReader& r = *reader;
  r = ZipDirReader();
  uint32_t error = 0;
  const os::FileHandle file = os::OpenFile(archivePath, os::OpenMode::ReadShared, &error);
  if (file == os::kNoFile) return kZipDirReadError;

  uint64_t length = 0;
  uint8_t record[kEndRecordSize];
  uint64_t recordPos = 0;
  if (!os::FileLength(file, &length) || FindEndRecord(file, length, record, &recordPos) != kZipDirEntry) {
    os::CloseFile(file);
    return kZipDirReadError;
  }
  *entryCount = Get16(record + 10);
  const uint32_t dirStart = Get32(record + 16);
  // The classic fields of a ZIP64 archive are placeholders or may be wrong; walking them would
  // extract some entries and misread others.
  if (EndRecordHasZip64Marks(record) || HasZip64Locator(file, recordPos)) {
    os::CloseFile(file);
    return kZipDirZip64;
  }
  if (recordPos < kCentralHeaderSize) {
    os::CloseFile(file);
    return kZipDirStructure;
  }
  // A directory said to start behind its own end record holds nothing we could trust; reading
  // from there would parse whatever follows (an archive comment) as headers.
  if (dirStart > recordPos) {
    os::CloseFile(file);
    return kZipDirEnd;
  }
  // The span runs up to and including the end record's signature, so the walk meets that
  // signature where a header would follow the last entry.
  const uint64_t span = recordPos - dirStart + 4;
  r.bufferSize = span >= kDirWindowSize ? kDirWindowSize : static_cast<uint16_t>(span);
  r.buffer = static_cast<uint8_t*>(malloc(r.bufferSize));
  uint32_t got = 0;
  if (!r.buffer || !os::SeekFile(file, dirStart) || !os::ReadFile(file, r.buffer, r.bufferSize, &got)) {
    free(r.buffer);
    r.buffer = nullptr;
    os::CloseFile(file);
    return kZipDirReadError;
  }
  r.validBytes = got;
  if (r.bufferSize == kDirWindowSize) {
    r.windowFile = file;
  } else {
    os::CloseFile(file);
  }
  r.position = 0;
  const ZipDirResult result = ParseEntry(&r);
  if (result != kZipDirEntry) CloseZipDir(&r);
  return result;
}

ZipDirResult NextZipEntry(ZipDirReader* reader) {
  if (!reader->buffer) return kZipDirStructure;
  const ZipDirResult result = ParseEntry(reader);
  if (result != kZipDirEntry) CloseZipDir(reader);
  return result;
}

void CloseZipDir(ZipDirReader* reader) {
  if (!reader->buffer) return;
  if (reader->windowFile != os::kNoFile) os::CloseFile(reader->windowFile);
  reader->windowFile = os::kNoFile;
  free(reader->buffer);
  reader->buffer = nullptr;
}

}  // namespace morvik
