// One entry's extraction over arbitrary data, for every method: the input's first two bytes
// choose the method and flags, the rest is the entry's compressed data behind a local header.
// The entry is decoded in test mode (CRC checked, nothing written), once with the central
// directory's sizes and once without. No crash, leak, undefined behaviour or hang.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zip/extract_entry.h"

namespace {

const uint16_t kMethods[] = {0, 1, 2, 3, 4, 5, 6, 8};

const std::string& ArchivePath() {
  static std::string path = [] {
    const int fd = memfd_create("archive", 0);
    if (fd < 0) abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t method = kMethods[data[0] % 8];
  // Bits 1 and 2 shape Imploded entries; bit 3 defers the sizes. Encryption is never chosen.
  const uint16_t flags = data[1] & 0x0E;
  const bool deferred = (flags & 8) && (data[0] & 0x80);
  const uint32_t length = static_cast<uint32_t>(size - 2);
  // The uncompressed size is not known here; the legacy methods read it, so let the input set
  // it through its length bits for variety.
  const uint32_t uncompressed = (data[0] & 0x40) ? length * 3 : length;

  std::vector<uint8_t> archive;
  Put32(archive, 0x04034B50);
  Put16(archive, 20);
  Put16(archive, flags);
  Put16(archive, method);
  Put32(archive, 0x52CF528F);
  Put32(archive, 0);  // the CRC will rarely match: decoding is what is exercised
  Put32(archive, deferred ? 0 : length);
  Put32(archive, deferred ? 0 : uncompressed);
  Put16(archive, 1);
  Put16(archive, 0);
  archive.push_back('f');
  archive.insert(archive.end(), data + 2, data + size);

  const int fd = atoi(ArchivePath().c_str() + strlen("/proc/self/fd/"));
  if (ftruncate(fd, 0) != 0) abort();
  if (pwrite(fd, archive.data(), archive.size(), 0) != static_cast<ssize_t>(archive.size())) abort();

  morvik::EntryInfo info;
  info.testOnly = true;
  morvik::ExtractEntry(ArchivePath().c_str(), "unused", 0x20, 0, nullptr, 0, &info);
  info.hasCentral = true;
  info.compressedSize = length;
  info.uncompressedSize = uncompressed;
  const int r = morvik::ExtractEntry(ArchivePath().c_str(), "unused", 0x20, 0, nullptr, 0, &info);
  if (r < -1 || morvik::g_extract.busy || morvik::g_extract.window) abort();
  return 0;
}
