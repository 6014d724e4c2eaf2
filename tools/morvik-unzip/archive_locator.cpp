#include "archive_locator.h"

#include <algorithm>
#include <vector>

#include "driver/payload_bounds.h"
#include "os/file.h"
#include "stream/little_endian.h"
#include "zip/zip_dir_reader.h"

namespace morvik::unzip {
namespace {

bool ReadAt(os::FileHandle f, uint64_t pos, uint8_t* buffer, uint32_t n) {
  uint32_t got = 0;
  return os::SeekFile(f, pos) && os::ReadFile(f, buffer, n, &got) && got == n;
}

bool IsCentralHeaderAt(os::FileHandle f, uint64_t pos) {
  uint8_t sig[4];
  return ReadAt(f, pos, sig, 4) && HasSignature(sig, 0x01, 0x02);
}

// Takes the end record nearest to `limit` (the engine's own search within the bytes it is given)
// and where the archive starts. *directoryFound tells whether a central header lies where the
// record puts the directory (a stray signature in a stub's code has none).
ArchiveLocation SearchBefore(os::FileHandle f, uint64_t limit, bool* directoryFound) {
  *directoryFound = false;
  ArchiveLocation where;
  uint8_t record[kEndRecordSize];
  uint64_t recordPos = 0;
  where.found = FindEndRecord(f, limit, record, &recordPos) == kZipDirEntry;
  if (where.found) {
    const uint32_t size = Get32(record + 12), offset = Get32(record + 16);
    const bool atRecordedOffset = (size == 0 && offset == recordPos) || IsCentralHeaderAt(f, offset);
    *directoryFound = atRecordedOffset;
    if (!atRecordedOffset && static_cast<uint64_t>(size) + offset <= recordPos) {
      const uint64_t start = recordPos - size - offset;
      if (start > 0 && IsCentralHeaderAt(f, recordPos - size)) {
        where.start = start;
        *directoryFound = true;
      }
    }
  }
  return where;
}

}  // namespace

ArchiveLocation LocateArchive(const std::string& path) {
  ArchiveLocation where;
  uint32_t error = 0;
  const os::FileHandle f = os::OpenFile(path.c_str(), os::OpenMode::ReadShared, &error);
  if (f == os::kNoFile) return where;
  uint64_t length = 0;
  if (!os::FileLength(f, &length)) length = 0;
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(length, kPeHeadLength)));
  if (!ReadAt(f, 0, head.data(), static_cast<uint32_t>(head.size()))) head.clear();
  // A signed installer's archive lies in front of its certificate table: look there first, so
  // that an end record added inside or behind the signature is never taken.
  const CertificateTable table = FindCertificateTable(head.data(), head.size());
  bool directoryFound = false;
  if (table.size > 0 && table.offset <= length) where = SearchBefore(f, table.offset, &directoryFound);
  if (!directoryFound) where = SearchBefore(f, length, &directoryFound);
  os::CloseFile(f);
  // The bound itself comes from the same rule the stub's splitter follows.
  where.end = where.found ? PayloadEnd(head.data(), head.size(), where.start, length) : length;
  where.length = length;
  return where;
}

}  // namespace morvik::unzip
