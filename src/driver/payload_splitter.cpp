#include "driver/payload_splitter.h"

#include <stdint.h>

#include "driver/payload_bounds.h"
#include "driver/stub_fields.h"
#include "os/fatal.h"
#include "os/file.h"

namespace morvik {
namespace {

constexpr uint32_t kCopyBlock = 10000;

// The classic code for a block write the system completed only in part.
constexpr uint32_t kDiskFull = 101;

uint32_t ReadOrFail(os::FileHandle file, uint8_t* buffer, uint32_t n) {
  uint32_t got = 0;
  if (!os::ReadFile(file, buffer, n, &got)) RaiseInOutError(os::LastError());
  return got;
}

}  // namespace

void SplitPayloadAt(const Text& folder, const Text& source, const Text& offsetField) {
  uint32_t error = 0;
  const os::FileHandle in = os::OpenFile(source.c_str(), os::OpenMode::ReadWriteExisting, &error);
  if (in == os::kNoFile) RaiseInOutError(error);

  // On the stack: a zero-filled static would cost its full size in the file (the Windows
  // build puts it in .data, not .bss).
  uint8_t buffer[kCopyBlock];
  static_assert(kCopyBlock >= kPeHeadLength, "the PE headers are read into the copy buffer");

  // The field holds the archive's 1-based position; everything in front of it is the stub.
  const int64_t skip = static_cast<int64_t>(ConvertPayloadOffset(offsetField)) - 1;

  // The archive ends at the end of the file or, in a signed installer, where the certificate
  // table begins: nothing inside or behind the table is covered by the signature.
  uint64_t length = 0;
  if (!os::FileLength(in, &length)) RaiseInOutError(os::LastError());
  const uint32_t headLength = ReadOrFail(in, buffer, kPeHeadLength);
  const uint64_t start = skip > 0 ? static_cast<uint64_t>(skip) : 0;
  const uint64_t end = PayloadEnd(buffer, headLength, start, length);
  // A source shorter than the skip is simply used up: the archive is empty.
  if (!os::SeekFile(in, start < length ? start : length)) RaiseInOutError(os::LastError());

  const Text target = folder + kSplitArchiveName;
  const os::FileHandle out = os::OpenFile(target.c_str(), os::OpenMode::CreateReadWrite, &error);
  if (out == os::kNoFile) RaiseInOutError(error);

  for (uint64_t left = end > start ? end - start : 0; left > 0;) {
    const uint32_t got = ReadOrFail(in, buffer, left < kCopyBlock ? static_cast<uint32_t>(left) : kCopyBlock);
    if (got == 0) break;
    left -= got;
    uint32_t written = 0;
    if (!os::WriteFile(out, buffer, got, &written)) RaiseInOutError(os::LastError());
    // A write the system completed only in part would leave a truncated archive behind a
    // successful split; report it as the disk being full.
    if (written != got) RaiseInOutError(kDiskFull);
  }

  if (!os::CloseFile(out)) RaiseInOutError(os::LastError());
  if (!os::CloseFile(in)) RaiseInOutError(os::LastError());
}

void SplitPayload(const Text& folder, const Text& source) { SplitPayloadAt(folder, source, PayloadOffsetFieldText()); }

}  // namespace morvik
