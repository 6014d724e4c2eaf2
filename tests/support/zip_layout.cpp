/*
 * Assembles ZIP archives byte by byte from a description, including ones whose fields contradict
 * each other on purpose. Each entry's local header and data go straight into the file, while its
 * central record collects in a second buffer that is appended after the last entry, followed by
 * the end records. Optional values in the description replace computed ones in single fields,
 * leaving the rest consistent. The result also reports where things really lie, for tests that
 * patch or check the bytes.
 */
#include "tests/support/zip_layout.h"

#include <stdlib.h>
#include <zlib.h>

#include <utility>

namespace morvik::testing {
namespace {

// Keeps the low 16 bits and drops the rest without notice: 70000 is written as 4464.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

void Put64(Bytes& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}

void PutBytes(Bytes& b, const void* p, size_t n) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  b.insert(b.end(), q, q + n);
}

void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

}  // namespace

// Years count from 1980 and seconds are halved, so odd ones round down. 2024-03-05 10:20:31 gives
// date 0x5865 and time 0x528F, together 0x5865528F. With the date in the high half, Put32 writes
// the time first, as the headers need.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

uint32_t Crc32Of(const Bytes& data) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

Bytes DeflateRaw(const Bytes& data, int level) {
  z_stream z = {};
  // Negative window bits select raw Deflate without the zlib header and checksum, which is what
  // ZIP entries hold; 15 means a 32 KB window.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  // Room for the worst case lets a single Z_FINISH call complete the stream; any other outcome
  // aborts.
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytes::value_type*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

ZipEntryLayout CompressedEntry(std::string name, uint16_t method, uint16_t flags, Bytes content, Bytes compressed,
                               bool dataDescriptor) {
  ZipEntryLayout e(std::move(name), std::move(content));
  e.method = method;
  e.flags = flags;
  // Having data set keeps BuildZip from compressing; the content still supplies the CRC and the
  // uncompressed size.
  e.data = std::move(compressed);
  e.dataDescriptor = dataDescriptor;
  return e;
}

BuiltZip BuildZip(const std::vector<ZipEntryLayout>& entries, const ZipArchiveLayout& archive) {
  BuiltZip out;
  Bytes& file = out.bytes;
  file = archive.prefix;
  const uint32_t prefixSize = static_cast<uint32_t>(archive.prefix.size());
  // What an offset field says for a position in the file.
  const uint32_t offsetBase = archive.offsetsCountPrefix ? 0 : prefixSize;
  Bytes central;
  for (const ZipEntryLayout& e : entries) {
    const uint32_t crc = e.crc ? *e.crc : Crc32Of(e.content);
    // Without ready-made data, method 8 is deflated here and any other method number gets the
    // content as it is.
    const Bytes data = e.data ? *e.data : (e.method == 8 ? DeflateRaw(e.content) : e.content);
    const uint16_t flags = static_cast<uint16_t>(e.flags | (e.dataDescriptor ? 0x0008 : 0));
    // Bit 3 of the flags announces a descriptor after the data; the local CRC and sizes are then
    // zero unless the entry asks for both.
    const bool localSizes = !e.dataDescriptor || e.localSizesWithDescriptor;
    const uint32_t at = static_cast<uint32_t>(file.size());
    // Relative to the end of the prefix, unlike the two offsets set at the end, which count from
    // the start of the file.
    out.localOffsets.push_back(at - prefixSize);
    const uint32_t size = e.declaredSize ? *e.declaredSize : static_cast<uint32_t>(e.content.size());
    const uint32_t version = e.zip64Sizes ? 45 : 20;
    Bytes extra = e.extra;
    // The Zip64 field holds two 8-byte values, uncompressed size first, hence the length 16. It
    // goes after the entry's own extra data and reaches both headers.
    if (e.zip64Sizes) {
      Put16(extra, 0x0001);
      Put16(extra, 16);
      Put64(extra, size);
      Put64(extra, data.size());
    }
    // All ones tells a reader to take the real size from the Zip64 field.
    const uint32_t shownSize = e.zip64Sizes ? 0xFFFFFFFFu : size;
    const uint32_t shownCompressed = e.zip64Sizes ? 0xFFFFFFFFu : static_cast<uint32_t>(data.size());

    Put32(file, 0x04034B50);
    Put16(file, version);
    Put16(file, flags);
    Put16(file, e.method);
    Put32(file, e.dosDateTime);
    Put32(file, localSizes ? crc : 0);
    Put32(file, localSizes ? shownCompressed : 0);
    Put32(file, localSizes ? shownSize : 0);
    Put16(file, static_cast<uint32_t>(e.name.size()));
    Put16(file, static_cast<uint32_t>(extra.size()));
    PutBytes(file, e.name.data(), e.name.size());
    PutBytes(file, extra);
    PutBytes(file, data);
    if (e.dataDescriptor) {
      if (e.descriptorSignature) Put32(file, 0x08074B50);
      Put32(file, crc);
      Put32(file, static_cast<uint32_t>(data.size()));
      Put32(file, size);
    }

    // The local extra data comes first, then what belongs to the central record alone.
    const Bytes centralExtra = [&] {
      Bytes all = extra;
      PutBytes(all, e.centralExtra);
      return all;
    }();
    Put32(central, 0x02014B50);
    // The high byte names the host system, which decides how readers take the external attributes;
    // 20 stands for version 2.0.
    Put16(central, static_cast<uint32_t>(e.host) << 8 | 20);
    Put16(central, version);
    Put16(central, flags);
    Put16(central, e.method);
    Put32(central, e.dosDateTime);
    Put32(central, crc);
    // This replacement leaves the local header alone, so the two can disagree.
    Put32(central, e.centralCompressedSize ? *e.centralCompressedSize : shownCompressed);
    Put32(central, shownSize);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, static_cast<uint32_t>(centralExtra.size()));
    Put16(central, static_cast<uint32_t>(e.comment.size()));
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, e.externalAttributes);
    Put32(central, at - offsetBase);
    PutBytes(central, e.name.data(), e.name.size());
    PutBytes(central, centralExtra);
    PutBytes(central, e.comment.data(), e.comment.size());
  }
  const uint32_t directoryAt = static_cast<uint32_t>(file.size());
  PutBytes(file, central);
  // Signed arithmetic lets the adjustment be negative: 3 entries and -1 declare 2.
  const uint32_t count = static_cast<uint32_t>(static_cast<int32_t>(entries.size()) + archive.entryCountAdjust);
  const uint32_t directorySize = archive.directorySize ? *archive.directorySize : static_cast<uint32_t>(central.size());
  const uint32_t directoryOffset = archive.directoryOffset ? *archive.directoryOffset : directoryAt - offsetBase;
  if (archive.zip64EndRecord) {
    const uint64_t zip64At = file.size();
    Put32(file, 0x06064B50);
    // The length leaves out the signature and itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    Put64(file, 44);
    Put16(file, 45);
    Put16(file, 45);
    Put32(file, 0);
    Put32(file, 0);
    Put64(file, count);
    Put64(file, count);
    Put64(file, directorySize);
    Put64(file, directoryOffset);
    // The locator comes directly before the ordinary end record, where readers look for it, and
    // points back to the record above.
    Put32(file, 0x07064B50);
    Put32(file, 0);
    Put64(file, zip64At);
    Put32(file, 1);
  }
  const uint32_t endAt = static_cast<uint32_t>(file.size());
  Put32(file, 0x06054B50);
  Put16(file, 0);
  Put16(file, 0);
  // First the count for this disk, then the total. A replacement entryCount changes the total
  // alone, and has no effect with a Zip64 record, where both are 0xFFFF.
  Put16(file, archive.zip64EndRecord ? 0xFFFF : count);
  Put16(file, archive.zip64EndRecord ? 0xFFFF : archive.entryCount ? *archive.entryCount : count);
  Put32(file, directorySize);
  Put32(file, archive.zip64EndRecord ? 0xFFFFFFFFu : directoryOffset);
  Put16(file, static_cast<uint32_t>(archive.comment.size()));
  PutBytes(file, archive.comment.data(), archive.comment.size());

  // The true position, even when the field in the file was replaced.
  out.directoryOffset = directoryAt;
  out.endOffset = endAt;
  return out;
}

}  // namespace morvik::testing
