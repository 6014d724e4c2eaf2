/*
 * Runs a decompression method on in-memory files by filling the global `g_extract`, calling the
 * method and copying the results out; since that state is shared, runs must not overlap.
 */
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
  // Writing left the file offset at the end, and the method has to read from the start.
  lseek(in, 0, SEEK_SET);
  int out = MemoryFile("output");
  if (setup.failWrites) {
    close(out);
    out = open("/dev/null", O_RDONLY | O_CLOEXEC);  // writes fail with EBADF
  }

  ExtractState& s = g_extract;
  std::vector<uint8_t> window(kInflateWindowSize, 0);
  s.archiveFile = in;
  s.outputFile = out;
  s.window = window.data();
  s.compressedSize = setup.compressedSize < 0 ? static_cast<int32_t>(data.size()) : setup.compressedSize;
  s.uncompressedSize = setup.uncompressedSize;
  s.entryFlags = setup.flags;
  s.bytesRead = 0;
  s.inputExhausted = false;
  s.abortRequested = false;
  // The CRC starts as all ones and is complemented after the run, as CRC-32 requires.
  s.crc = 0xFFFFFFFFu;
  s.lastPercent = 0;
  s.notifyWindow = nullptr;
  s.notifyCommand = 0;
  s.inputPos = 0;
  s.inputLast = -1;
  s.bitBuffer = 0;
  s.bitCount = 0;

  MethodRun run;
  run.result = method();
  run.crc = ~s.crc;
  run.inputExhausted = s.inputExhausted;
  run.bytesRead = s.bytesRead;
  run.bitCount = s.bitCount;

  if (!setup.failWrites) {
    const off_t size = lseek(out, 0, SEEK_END);
    run.output.resize(static_cast<size_t>(size));
    // pread takes its own offset, so the earlier seek to the end for the size does not matter.
    if (size > 0 && pread(out, run.output.data(), static_cast<size_t>(size), 0) != size) abort();
  }
  close(in);
  close(out);
  // The window belongs to this call, so the global pointer must not outlive it.
  s.window = nullptr;
  s.archiveFile = os::kNoFile;
  s.outputFile = os::kNoFile;
  return run;
}

}  // namespace morvik::testing
