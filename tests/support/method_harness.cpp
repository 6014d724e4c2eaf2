#include "tests/support/method_harness.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace morvik::testing {
namespace {

int MemoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) abort();
  return fd;
}

}  // namespace

MethodRun RunMethod(const std::function<ExtractResult()>& method, const std::vector<uint8_t>& data,
                    const MethodSetup& setup) {
  const int in = MemoryFile("archive");
  std::vector<uint8_t> archive(data);
  archive.insert(archive.end(), setup.trailing.begin(), setup.trailing.end());
  if (!archive.empty() && write(in, archive.data(), archive.size()) != static_cast<ssize_t>(archive.size())) abort();
  lseek(in, 0, SEEK_SET);
  int out = MemoryFile("output");
  if (setup.failWrites) {
    close(out);
    out = open("/dev/null", O_RDONLY | O_CLOEXEC);  // writes fail with EBADF
  }

  TExtractState& s = g_extract;
  std::vector<uint8_t> window(kWindowSize, 0);
  s.ArchiveFile = in;
  s.OutputFile = out;
  s.Window = window.data();
  s.CompressedSize = setup.compressedSize < 0 ? static_cast<int32_t>(data.size()) : setup.compressedSize;
  s.UncompressedSize = setup.uncompressedSize;
  s.EntryFlags = setup.flags;
  s.BytesRead = 0;
  s.InputExhausted = false;
  s.AbortRequested = false;
  s.Crc = 0xFFFFFFFFu;
  s.LastPercent = 0;
  s.NotifyWindow = nullptr;
  s.NotifyCommand = 0;
  s.InputPos = 0;
  s.InputLast = -1;
  s.BitBuffer = 0;
  s.BitCount = 0;

  MethodRun run;
  run.result = method();
  run.crc = ~s.Crc;
  run.inputExhausted = s.InputExhausted;
  run.bytesRead = s.BytesRead;
  run.bitCount = s.BitCount;

  if (!setup.failWrites) {
    const off_t size = lseek(out, 0, SEEK_END);
    run.output.resize(static_cast<size_t>(size));
    if (size > 0 && pread(out, run.output.data(), static_cast<size_t>(size), 0) != size) abort();
  }
  close(in);
  close(out);
  s.Window = nullptr;
  s.ArchiveFile = os::kNoFile;
  s.OutputFile = os::kNoFile;
  return run;
}

}  // namespace morvik::testing
