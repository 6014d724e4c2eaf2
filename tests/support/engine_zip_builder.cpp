/*
 * Serialises entry descriptions into one ZIP archive held in memory. BuildZip walks the entries
 * once, appending each local header and its data to one buffer and the matching directory record
 * to another, then joins the two, adds the end record and puts the prefix in front. Values
 * overridden in the specs replace the computed ones as fields are written, so headers may
 * contradict the data on purpose.
 */
#include "tests/support/engine_zip_builder.h"

#include <stdlib.h>
#include <zlib.h>

namespace morvik::testing {
namespace {

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

void PutBytes(Bytes& b, const void* p, size_t n) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  b.insert(b.end(), q, q + n);
}

}  // namespace

// Packs the date into the high half and the time into the low half, with seconds halved, so an odd
// second is rounded down. 2021-06-15 10:20:30 gives 41<<9 | 6<<5 | 15 = 0x52CF and 10<<11 | 20<<5
// | 15 = 0x528F. The year must be 1980 or later.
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
  // Negative window bits make zlib emit a bare Deflate stream without its own header and checksum,
  // which is what ZIP method 8 holds.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytes::value_type*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The buffer is at least deflateBound() long, so a single call must reach the end of the stream.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes PatternBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    // Advances for text positions too, so a byte depends only on its index and the seed; unsigned
    // wrap-around keeps the sequence the same everywhere.
    x = x * 1103515245u + 12345u;
    // Mostly text-like with repeats, so Deflate has something to find.
    b[i] = static_cast<uint8_t>((i % 97 < 60) ? "the quick brown fox jumps "[i % 26] : (x >> 16));
  }
  return b;
}

Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

BuiltZip BuildZip(const std::vector<ZipEntrySpec>& entries, const ZipArchiveSpec& archive) {
  BuiltZip out;
  Bytes body;  // the archive without the prefix
  Bytes central;
  for (const ZipEntrySpec& e : entries) {
    const uint32_t crc = e.crc ? *e.crc : Crc32Of(e.content);
    // An explicit `data` wins over the method, while the CRC and the uncompressed size still come
    // from `content` unless overridden themselves.
    Bytes data = e.data ? *e.data : (e.method == 8 ? DeflateRaw(e.content) : e.content);
    const uint16_t flags = static_cast<uint16_t>(e.flags | (e.dataDescriptor ? 0x0008 : 0));
    const bool localSizes = !e.dataDescriptor || e.localSizesWithDescriptor;
    const uint32_t offset = static_cast<uint32_t>(body.size());
    out.localOffsets.push_back(offset);
    const uint32_t size = e.declaredSize ? *e.declaredSize : static_cast<uint32_t>(e.content.size());

    Put32(body, 0x04034B50);
    Put16(body, 20);
    Put16(body, flags);
    Put16(body, e.method);
    Put32(body, e.dosDateTime);
    Put32(body, localSizes ? crc : 0);
    Put32(body, localSizes ? static_cast<uint32_t>(data.size()) : 0);
    Put32(body, localSizes ? size : 0);
    Put16(body, static_cast<uint32_t>(e.name.size()));
    Put16(body, static_cast<uint32_t>(e.extra.size()));
    PutBytes(body, e.name.data(), e.name.size());
    PutBytes(body, e.extra.data(), e.extra.size());
    PutBytes(body, data.data(), data.size());
    if (e.dataDescriptor) {
      if (e.descriptorSignature) Put32(body, 0x08074B50);
      Put32(body, crc);
      Put32(body, static_cast<uint32_t>(data.size()));
      Put32(body, size);
    }

    Put32(central, 0x02014B50);
    Put16(central, static_cast<uint32_t>(e.host) << 8 | 20);
    Put16(central, 20);
    Put16(central, flags);
    Put16(central, e.method);
    Put32(central, e.dosDateTime);
    Put32(central, crc);
    // This override touches the directory only; the local header and descriptor keep the real
    // length, so the two can disagree.
    Put32(central, e.centralCompressedSize ? *e.centralCompressedSize : static_cast<uint32_t>(data.size()));
    Put32(central, size);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, static_cast<uint32_t>(e.extra.size()));
    Put16(central, static_cast<uint32_t>(e.comment.size()));
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, e.externalAttributes);
    Put32(central, offset);
    PutBytes(central, e.name.data(), e.name.size());
    PutBytes(central, e.extra.data(), e.extra.size());
    PutBytes(central, e.comment.data(), e.comment.size());
  }
  // Taken before the directory is appended, so it marks the directory's first byte.
  const uint32_t dirOffset = static_cast<uint32_t>(body.size());
  PutBytes(body, central.data(), central.size());
  const uint32_t endOffset = static_cast<uint32_t>(body.size());
  Put32(body, 0x06054B50);
  Put16(body, 0);
  Put16(body, 0);
  const uint16_t count = static_cast<uint16_t>(entries.size());
  // The count for this disk stays real; only the total after it can be overridden.
  Put16(body, count);
  Put16(body, archive.entryCount ? *archive.entryCount : count);
  Put32(body, archive.directorySize ? *archive.directorySize : static_cast<uint32_t>(central.size()));
  Put32(body, archive.directoryOffset ? *archive.directoryOffset : dirOffset);
  Put16(body, static_cast<uint32_t>(archive.comment.size()));
  PutBytes(body, archive.comment.data(), archive.comment.size());

  out.bytes = archive.prefix;
  PutBytes(out.bytes, body.data(), body.size());
  // Only the returned offsets include the prefix. With a 10-byte prefix and the directory at 100,
  // the end record says 100 and directoryOffset is 110.
  const uint32_t shift = static_cast<uint32_t>(archive.prefix.size());
  out.directoryOffset = dirOffset + shift;
  out.endOffset = endOffset + shift;
  return out;
}

}  // namespace morvik::testing
