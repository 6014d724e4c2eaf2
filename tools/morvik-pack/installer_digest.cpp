/*
 * Computes both digests through one streaming loop, which reads the file in pieces and hands each
 * to an accumulator whose finishing step gives the result, so memory use does not grow with the
 * installer.
 */
#include "installer_digest.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "pack_error.h"
#include "pe_image.h"
#include "sha256.h"

namespace morvik::pack {

namespace {

// Hands the file's bytes to `take` in pieces; a read failure is a FileFailure.
template <typename Take>
void ReadInPieces(const std::string& path, Take take) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FileFailure("cannot open " + path + ": " + strerror(errno));
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    // A signal came before any byte was read; the file position has not moved, so trying again
    // loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno.
      const std::string reason = strerror(errno);
      close(fd);
      FileFailure("cannot read " + path + ": " + reason);
    }
    if (n == 0) break;
    take(buffer.data(), static_cast<size_t>(n));
  }
  close(fd);
}

}  // namespace

uint32_t PeChecksumOfFile(const std::string& path) {
  PeChecksum sum;
  ReadInPieces(path, [&](const uint8_t* data, size_t size) { sum.Add(data, size); });
  return sum.Finish();
}

std::string Sha256OfFile(const std::string& path) {
  Sha256 sha;
  ReadInPieces(path, [&](const uint8_t* data, size_t size) { sha.Add(data, size); });
  return sha.FinishHex();
}

}  // namespace morvik::pack
