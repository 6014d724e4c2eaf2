#include "archive_locator.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "driver/payload_bounds.h"

namespace morvik::unzip {
namespace {

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool ReadAt(FILE* f, uint64_t pos, uint8_t* buffer, size_t n) {
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0 && fread(buffer, 1, n, f) == n;
}

bool IsCentralHeaderAt(FILE* f, uint64_t pos) {
  uint8_t sig[4];
  return ReadAt(f, pos, sig, 4) && sig[0] == 'P' && sig[1] == 'K' && sig[2] == 1 && sig[3] == 2;
}

// Takes the end record nearest to `limit` (as the engine does within the bytes it is given) and
// where the archive starts. *directoryFound tells whether a central header lies where the record
// puts the directory (a stray signature in a stub's code has none).
ArchiveLocation SearchBefore(FILE* f, uint64_t limit, bool* directoryFound) {
  *directoryFound = false;
  ArchiveLocation where;
  constexpr uint64_t kChunk = 1 << 16;
  std::vector<uint8_t> buffer(kChunk + 22);
  uint64_t recordPos = 0;
  // Backwards in chunks that overlap by a whole record, nearest record first.
  for (uint64_t end = limit; end >= 22 && !where.found;) {
    const uint64_t begin = end > kChunk + 22 ? end - kChunk - 22 : 0;
    const size_t n = static_cast<size_t>(end - begin);
    if (!ReadAt(f, begin, buffer.data(), n)) break;
    for (size_t i = n - 22 + 1; i-- > 0;) {
      if (buffer[i] == 'P' && buffer[i + 1] == 'K' && buffer[i + 2] == 5 && buffer[i + 3] == 6) {
        recordPos = begin + i;
        where.found = true;
        break;
      }
    }
    if (begin == 0) break;
    end = begin + 21;
  }
  if (where.found) {
    uint8_t record[22];
    if (ReadAt(f, recordPos, record, 22)) {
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
  }
  return where;
}

}  // namespace

ArchiveLocation LocateArchive(const std::string& path) {
  ArchiveLocation where;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return where;
  fseeko(f, 0, SEEK_END);
  const uint64_t length = static_cast<uint64_t>(ftello(f));
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(length, kPeHeadLength)));
  if (!ReadAt(f, 0, head.data(), head.size())) head.clear();
  // A signed installer's archive lies in front of its certificate table: look there first, so
  // that an end record added inside or behind the signature is never taken.
  const CertificateTable table = FindCertificateTable(head.data(), head.size());
  bool directoryFound = false;
  if (table.size > 0 && table.offset <= length) where = SearchBefore(f, table.offset, &directoryFound);
  if (!directoryFound) where = SearchBefore(f, length, &directoryFound);
  fclose(f);
  // The bound itself comes from the same rule the stub's splitter follows.
  where.end = where.found ? PayloadEnd(head.data(), head.size(), where.start, length) : length;
  where.length = length;
  return where;
}

}  // namespace morvik::unzip
