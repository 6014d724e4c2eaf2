#include "entry_layout_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "stream/little_endian.h"

namespace morvik::pack {

namespace {

constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint16_t kDescriptorFlag = 0x0008;
// The flag bits that change how the stub reads an entry: encryption, the method's options
// (Implode's dictionary and trees) and the data descriptor.
constexpr uint16_t kReadingFlags = 0x000F;

struct Span {
  uint64_t start = 0;
  uint64_t end = 0;  // one past the last byte
  size_t entry = 0;
};

std::string Hex(uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 15];
  return s;
}

// Compares one field; with a data descriptor the local header may leave it 0.
void Compare(const char* field, uint32_t local, uint32_t central, bool mayBeZero, bool hex, const std::string& quoted,
             std::vector<std::string>* problems) {
  if (local == central || (mayBeZero && local == 0)) return;
  const std::string l = hex ? Hex(local) : std::to_string(local);
  const std::string c = hex ? Hex(central) : std::to_string(central);
  problems->push_back(quoted + "its local header says " + field + " " + l + ", the central directory " + c);
}

}  // namespace

std::vector<std::string> CheckEntryLayout(const std::string& zipPath, const std::vector<CheckedEntry>& entries) {
  std::vector<std::string> problems;
  const int fd = open(zipPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return problems;  // the test decode reports an archive it cannot open
  std::vector<Span> spans;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CheckedEntry& e = entries[i];
    uint8_t h[kLocalHeaderSize];
    if (pread(fd, h, sizeof h, static_cast<off_t>(e.localHeaderOffset)) != static_cast<ssize_t>(sizeof h) ||
        !HasSignature(h, 0x03, 0x04)) {
      continue;
    }
    const std::string quoted = "entry \"" + e.name + "\": ";
    const uint16_t flags = Get16(h + 6);
    const bool descriptor = (flags & kDescriptorFlag) != 0;
    if (Get16(h + 8) != e.method) {
      problems.push_back(quoted + "its local header says method " + std::to_string(Get16(h + 8)) +
                         ", the central directory " + std::to_string(e.method));
    }
    if ((flags & kReadingFlags) != (e.flags & kReadingFlags)) {
      problems.push_back(quoted + "its local header says flags 0x" + Hex(flags & kReadingFlags).substr(6) +
                         ", the central directory 0x" + Hex(e.flags & kReadingFlags).substr(6) +
                         " (encryption, method options, data descriptor)");
    }
    Compare("CRC-32", Get32(h + 14), e.crc, descriptor, true, quoted, &problems);
    Compare("a compressed size of", Get32(h + 18), e.compressedSize, descriptor, false, quoted, &problems);
    Compare("a size of", Get32(h + 22), e.uncompressedSize, descriptor, false, quoted, &problems);

    // The entry's bytes: local header, name, extra field, data as the directory sizes it, and the
    // descriptor (12 bytes, 16 with its optional signature).
    Span span;
    span.entry = i;
    span.start = e.localHeaderOffset;
    span.end = span.start + kLocalHeaderSize + Get16(h + 26) + Get16(h + 28) + e.compressedSize;
    if (descriptor) {
      uint8_t sig[4];
      const bool signature = pread(fd, sig, 4, static_cast<off_t>(span.end)) == 4 && HasSignature(sig, 0x07, 0x08);
      span.end += signature ? 16 : 12;
    }
    spans.push_back(span);
  }
  close(fd);

  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.entry < b.entry; });
  // Each span against the one reaching furthest among those before it.
  const Span* reach = nullptr;
  for (const Span& s : spans) {
    if (reach != nullptr && s.start < reach->end) {
      problems.push_back("entry \"" + entries[s.entry].name + "\": its bytes (from offset " + std::to_string(s.start) +
                         ") overlap those of \"" + entries[reach->entry].name + "\" (offsets " +
                         std::to_string(reach->start) + " to " + std::to_string(reach->end - 1) +
                         "); entries sharing data can expand far beyond the archive's size");
    }
    if (reach == nullptr || s.end > reach->end) reach = &s;
  }
  return problems;
}

}  // namespace morvik::pack
