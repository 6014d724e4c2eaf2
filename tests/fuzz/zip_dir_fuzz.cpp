// The central directory walk over arbitrary files: no crash, leak, overread or endless walk, and
// every delivered entry keeps the reader's promises about its name, which the name rule reads
// exactly as the host's UTF-8 decoder does.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "zip/entry_name.h"
#include "zip/zip_dir_reader.h"

namespace {

// The walk opens its archive by path: a memory file reached through /proc keeps the disk out.
const std::string& ArchivePath() {
  static std::string path = [] {
    const int fd = memfd_create("archive", 0);
    if (fd < 0) abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void WriteArchive(const uint8_t* data, size_t size) {
  const int fd = atoi(ArchivePath().c_str() + strlen("/proc/self/fd/"));
  if (ftruncate(fd, 0) != 0) abort();
  if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteArchive(data, size);
  morvik::ZipDirReader reader;
  uint16_t count = 0;
  int r = morvik::OpenZipDir(ArchivePath().c_str(), &reader, &count);
  size_t entries = 0;
  while (r == morvik::kZipDirEntry) {
    const morvik::ZipDirEntry& e = reader.entry;
    const size_t n = strlen(e.fileName);
    const bool utf8 = (e.flags & morvik::kFlagUtf8Name) != 0;
    if (n > (utf8 ? morvik::kMaxUtf8EntryName : morvik::kMaxEntryName) || memchr(e.fileName, '/', n)) abort();
    // The name rule against the host's own UTF-8 decoder: what it accepts, iconv reads whole.
    morvik::Text ansi;
    const int named = morvik::AnsiEntryName(e.fileName, e.flags, &ansi);
    if (utf8 && (named == morvik::kNameReady) != morvik::IsAcceptedUtf8Name(e.fileName, n)) abort();
    if (named == morvik::kNameReady && strcmp(ansi.c_str(), e.fileName) != 0) abort();  // UTF-8 system: as it is
    // Every header takes at least 46 bytes of the file.
    if (++entries * morvik::kCentralHeaderSize > size) abort();
    r = morvik::NextZipEntry(&reader);
  }
  if (reader.buffer) abort();  // a non-zero result closes the walk
  morvik::CloseZipDir(&reader);
  return 0;
}
