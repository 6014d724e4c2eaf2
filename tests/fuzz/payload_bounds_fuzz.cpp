// Where an installer's archive ends, over arbitrary file heads: the first eight bytes give the
// archive's start and the file's length, the rest is the head the PE headers are read from. The
// end never lies outside [start, length] unless it is the file's end, no read leaves the head, and
// found PE headers lie in it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "driver/payload_bounds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t start = 0, length = 0;
  memcpy(&start, data, 4);
  memcpy(&length, data + 4, 4);
  // An exact-size copy, so that the sanitizer sees any read past the head.
  const std::vector<uint8_t> head(data + 8, data + size);
  const uint64_t end = morvik::PayloadEnd(head.data(), head.size(), start, length);
  if (end != length && (end < start || end > length)) abort();
  const morvik::CertificateTable table = morvik::FindCertificateTable(head.data(), head.size());
  if (table.size == 0 && table.offset != 0) abort();
  // The headers the packer reads on top of: the file header lies whole in the head.
  morvik::PeHeaders pe;
  if (morvik::FindPeHeaders(head.data(), head.size(), &pe) == morvik::kPeHeadersFound &&
      (pe.optionalHeader > head.size() || (pe.dataDirectories != 0 && pe.magic == 0))) {
    abort();
  }
  return 0;
}
