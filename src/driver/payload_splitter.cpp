#include "driver/payload_splitter.h"

#include <stdint.h>

#include "driver/payload_bounds.h"
#include "driver/stub_fields.h"
#include "os/fatal.h"
#include "os/file.h"

namespace morvik {

const char kSplitArchiveName[] = "uztemp.zip";

namespace {

constexpr uint32_t kCopyBlock = 10000;

// The classic code for a block write the system completed only in part.
constexpr uint32_t kDiskFull = 101;

uint32_t ReadOrFail(os::FileHandle file, uint8_t* buffer, uint32_t n) {
  uint32_t got = 0;
  if (!os::ReadFile(file, buffer, n, &got)) RaiseInOutError(os::LastError());
  return got;
}

// Where the archive lies in the open source file, read through `buffer` (which receives the PE
// headers): from the position in the offset field (the field holds the archive's 1-based
// position; everything in front of it is the stub) to the end of the file or, in a signed
// installer, where the certificate table begins: nothing inside or behind the table is covered
// by the signature. Leaves the file at the archive's start; a source shorter than the skip is
// simply used up, and the archive is empty.
uint64_t SeekArchive(os::FileHandle in, uint8_t* buffer, const Text& offsetField) {
  const int64_t skip = static_cast<int64_t>(ConvertPayloadOffset(offsetField)) - 1;
  uint64_t length = 0;
  if (!os::FileLength(in, &length)) RaiseInOutError(os::LastError());
  const uint32_t headLength = ReadOrFail(in, buffer, kPeHeadLength);
  const uint64_t start = skip > 0 ? static_cast<uint64_t>(skip) : 0;
  const uint64_t end = PayloadEnd(buffer, headLength, start, length);
  if (!os::SeekFile(in, start < length ? start : length)) RaiseInOutError(os::LastError());
  return end > start ? end - start : 0;
}

// Copies up to `count` bytes from the source's position on into `out`, block by block.
void CopyArchive(os::FileHandle in, os::FileHandle out, uint8_t* buffer, uint64_t count) {
  for (uint64_t left = count; left > 0;) {
    const uint32_t got = ReadOrFail(in, buffer, left < kCopyBlock ? static_cast<uint32_t>(left) : kCopyBlock);
    if (got == 0) break;
    left -= got;
    uint32_t written = 0;
    if (!os::WriteFile(out, buffer, got, &written)) RaiseInOutError(os::LastError());
    // A write the system completed only in part would leave a truncated archive behind a
    // successful split; report it as the disk being full.
    if (written != got) RaiseInOutError(kDiskFull);
  }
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
  const uint64_t archiveLength = SeekArchive(in, buffer, offsetField);

  const Text target = folder + kSplitArchiveName;
  const os::FileHandle out = os::OpenFile(target.c_str(), os::OpenMode::CreateReadWrite, &error);
  if (out == os::kNoFile) RaiseInOutError(error);
  CopyArchive(in, out, buffer, archiveLength);

  if (!os::CloseFile(out)) RaiseInOutError(os::LastError());
  if (!os::CloseFile(in)) RaiseInOutError(os::LastError());
}

void SplitPayload(const Text& folder, const Text& source) { SplitPayloadAt(folder, source, PayloadOffsetFieldText()); }

}  // namespace morvik
