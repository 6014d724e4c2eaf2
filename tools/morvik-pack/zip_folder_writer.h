// Writing a folder as a ZIP archive the stub can install: Deflate (zlib, raw, level 9) or stored
// where Deflate does not pay, names relative with "/", MS-DOS host, times and attributes, a
// directory entry for each empty folder, entries in byte order of their names. Sizes are known
// before the central directory is written, so no data descriptors and no ZIP64.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace morvik::pack {

// The stub keeps sizes and offsets in signed 32-bit numbers and uses 0x7FFFFF9B as its marker
// for sizes deferred to a data descriptor, so every real size stays below that and every
// offset below 2^31.
constexpr uint64_t kMaxEntrySize = 0x7FFFFF9Aull;
constexpr uint64_t kMaxArchiveOffset = 0x7FFFFFFFull;
constexpr uint32_t kMaxEntries = 65535;

struct FolderArchiveReport {
  uint32_t files = 0;
  uint32_t folders = 0;  // directory entries written (empty folders)
  uint32_t stored = 0;   // files kept stored because Deflate did not make them smaller
  uint64_t bytesIn = 0;
  uint64_t archiveSize = 0;
  std::vector<std::string> warnings;
};

// Writes the archive of everything inside `folder` to the open file `fd` (from its start;
// `displayPath` names it in messages). Refuses symbolic links and special files, file names the
// stub would read differently (a "\" inside a name), an empty folder, and anything beyond the
// limits above; a file that changes while it is read is a refusal too.
// With `sourceDateEpoch` (SOURCE_DATE_EPOCH), no entry is newer than that time and times are
// written as UTC, so the archive does not depend on the machine's time zone either. Names that
// are not plain ASCII are stored as UTF-8 with the UTF-8 flag, or with a `codePage` (not 0) in
// that Windows code page without the flag; a name the code page cannot hold is refused.
FolderArchiveReport WriteFolderArchive(const std::string& folder, int fd, const std::string& displayPath,
                                       std::optional<int64_t> sourceDateEpoch = std::nullopt, unsigned codePage = 0);

// MS-DOS date (high 16 bits) and time (low 16 bits) of a Unix time taken as local time (as UTC
// with `universal`), clamped to 1980-01-01 00:00:00 ... 2107-12-31 23:59:58; seconds round down
// to even.
uint32_t DosDateTimeOf(int64_t unixTime, bool universal = false);

}  // namespace morvik::pack
