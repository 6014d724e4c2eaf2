#include "driver/payload_splitter.h"

#include <stdint.h>

#include "base/fatal.h"
#include "driver/stub_fields.h"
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

// Skips `count` bytes by reading them; a source that ends first is simply used up. Reading in
// blocks rather than byte by byte gives the same outcome with one call per 10000 bytes instead
// of one per byte.
void SkipBytes(os::FileHandle source, uint8_t* buffer, int64_t count) {
  while (count > 0) {
    const uint32_t want = count < kCopyBlock ? static_cast<uint32_t>(count) : kCopyBlock;
    const uint32_t got = ReadOrFail(source, buffer, want);
    if (got == 0) return;
    count -= got;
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

  // The field holds the archive's 1-based position; everything in front of it is the stub.
  SkipBytes(in, buffer, static_cast<int64_t>(ConvertPayloadOffset(offsetField)) - 1);

  const Text target = folder + "uztemp.zip";
  const os::FileHandle out = os::OpenFile(target.c_str(), os::OpenMode::CreateReadWrite, &error);
  if (out == os::kNoFile) RaiseInOutError(error);

  // Every byte up to the end of the source goes over, whatever follows the archive itself.
  for (;;) {
    const uint32_t got = ReadOrFail(in, buffer, kCopyBlock);
    if (got == 0) break;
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
