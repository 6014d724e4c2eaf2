/*
 * Lists a ZIP archive held in memory: a backward search finds the end record, its offset leads to
 * the central directory, and the local headers give the places where the data starts.
 */
#include "tests/support/legacy_zip.h"

#include <fstream>
#include <iterator>

namespace morvik::testing {
namespace {

uint32_t Get16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<ZipEntryInfo> ListZipEntries(const std::vector<uint8_t>& a) {
  std::vector<ZipEntryInfo> out;
  if (a.size() < 22) return out;
  size_t end = a.size() - 22;
  for (;; --end) {
    // The comment must end exactly at the end of the file, so signature bytes that merely occur
    // inside a comment are passed over.
    if (Get32(a, end) == 0x06054B50 && end + 22 + Get16(a, end + 20) == a.size()) break;
    // A comment has at most 65535 bytes, so the record cannot lie farther back.
    if (end == 0 || a.size() - end > 65535 + 22) return out;
  }
  const uint32_t count = Get16(a, end + 10);
  size_t at = Get32(a, end + 16);
  for (uint32_t i = 0; i < count && at + 46 <= a.size() && Get32(a, at) == 0x02014B50; ++i) {
    ZipEntryInfo e;
    e.flags = static_cast<uint16_t>(Get16(a, at + 8));
    e.method = static_cast<uint16_t>(Get16(a, at + 10));
    e.crc = Get32(a, at + 16);
    e.compressedSize = Get32(a, at + 20);
    e.uncompressedSize = Get32(a, at + 24);
    const uint32_t nameLength = Get16(a, at + 28);
    e.name.assign(a.begin() + static_cast<long>(at + 46), a.begin() + static_cast<long>(at + 46 + nameLength));
    e.localHeaderOffset = Get32(a, at + 42);
    const size_t local = e.localHeaderOffset;
    // The local name and extra field may differ in length from the central ones; `dataOffset`
    // stays 0 if the header does not fit.
    if (local + 30 <= a.size()) e.dataOffset = local + 30 + Get16(a, local + 26) + Get16(a, local + 28);
    out.push_back(e);
    at += 46 + nameLength + Get16(a, at + 30) + Get16(a, at + 32);
  }
  return out;
}

}  // namespace morvik::testing
