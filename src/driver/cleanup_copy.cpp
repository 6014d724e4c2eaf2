#include "driver/cleanup_copy.h"

#include <stdint.h>

#include "driver/payload_bounds.h"
#include "driver/stub_fields.h"
#include "os/file.h"

namespace morvik {
namespace {

constexpr uint32_t kCopyBlock = 10000;

// A signed installer's security directory names the certificate table behind the archive, which
// the copy leaves out: the entry is cleared rather than left pointing past the copy's end.
void ForgetCertificateTableBehind(uint8_t* head, uint32_t headLength, uint64_t copyLength) {
  const CertificateTable table = FindCertificateTable(head, headLength);
  if (table.size == 0 || table.offset < copyLength || table.entryOffset + 8 > headLength) return;
  for (uint32_t i = 0; i < 8; ++i) head[table.entryOffset + i] = 0;
}

// Copies the first `count` bytes of `from` into the new file `to`; false on any failure. The
// count is the offset field's value less one, so it fits 31 bits.
bool CopyHead(os::FileHandle from, os::FileHandle to, uint32_t count) {
  static_assert(kCopyBlock >= kPeHeadLength, "the PE headers come in the first block");
  // On the stack: a zero-filled static would cost its full size in the stub's file.
  uint8_t buffer[kCopyBlock];
  const uint32_t total = count;
  while (count > 0) {
    const uint32_t want = count < kCopyBlock ? static_cast<uint32_t>(count) : kCopyBlock;
    uint32_t got = 0, written = 0;
    if (!os::ReadFile(from, buffer, want, &got) || got != want) return false;
    if (count == total) ForgetCertificateTableBehind(buffer, got, total);
    if (!os::WriteFile(to, buffer, got, &written) || written != got) return false;
    count -= got;
  }
  return true;
}

}  // namespace

void WriteCleanupCopy(const Text& stubPath, const Text& target, const Text& offsetField) {
  const int64_t stubLength = static_cast<int64_t>(ConvertPayloadOffset(offsetField)) - 1;
  uint32_t error = 0;
  const os::FileHandle in = os::OpenFile(stubPath.c_str(), os::OpenMode::ReadShared, &error);
  if (in == os::kNoFile) return;
  uint64_t fileLength = 0;
  if (!os::FileLength(in, &fileLength) || stubLength <= 0 || static_cast<uint64_t>(stubLength) > fileLength) {
    os::CloseFile(in);
    os::CopyFile(stubPath.c_str(), target.c_str());
    return;
  }
  const os::FileHandle out = os::OpenFile(target.c_str(), os::OpenMode::CreateReadWrite, &error);
  if (out == os::kNoFile) {
    os::CloseFile(in);
    return;
  }
  const bool copied = CopyHead(in, out, static_cast<uint32_t>(stubLength));
  const bool closed = os::CloseFile(out);
  os::CloseFile(in);
  // A cut-off program would only fail when the next logon starts it.
  if (!copied || !closed) os::DeleteFile(target.c_str());
}

}  // namespace morvik
