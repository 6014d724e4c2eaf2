#include "temporary_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace morvik::unzip {
namespace {

// The copy's path as a plain C string: the signal handler may only call async-signal-safe
// functions. Set before the file is created, so no moment exists where it could be missed.
char g_copyPath[4096];
volatile sig_atomic_t g_copyExists = 0;

void RemoveCopyAndDie(int signalNumber) {
  if (g_copyExists) unlink(g_copyPath);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

std::string TemporaryFolder() {
  const char* tmp = getenv("TMPDIR");
  // The engine reads "\" as a folder separator; such a folder would name another place.
  if (tmp == nullptr || *tmp == '\0' || strchr(tmp, '\\') != nullptr) return "/tmp";
  return tmp;
}

}  // namespace

void RemoveCopyOnSignals() {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
    if (signal(s, RemoveCopyAndDie) == SIG_IGN) signal(s, SIG_IGN);
  }
}

std::string CopyRangeToTemporary(const std::string& path, uint64_t start, uint64_t end) {
  const std::string pattern = TemporaryFolder() + "/morvik-unzip-XXXXXX";
  if (g_copyExists || pattern.size() >= sizeof g_copyPath) return std::string();
  // Signals are held while the name is created and recorded, so that the handler never sees a
  // file whose name it does not know.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  memcpy(g_copyPath, pattern.c_str(), pattern.size() + 1);
  const int fd = mkostemp(g_copyPath, O_CLOEXEC);
  if (fd >= 0) g_copyExists = 1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return std::string();

  FILE* out = fdopen(fd, "wb");
  FILE* in = fopen(path.c_str(), "rb");
  bool ok = out && in && fseeko(in, static_cast<off_t>(start), SEEK_SET) == 0;
  std::vector<char> buffer(1 << 16);
  for (uint64_t left = end > start ? end - start : 0; ok && left > 0;) {
    const size_t n = fread(buffer.data(), 1, static_cast<size_t>(std::min<uint64_t>(buffer.size(), left)), in);
    if (n == 0) {
      ok = !ferror(in);
      break;
    }
    ok = fwrite(buffer.data(), 1, n, out) == n;
    left -= n;
  }
  if (in) fclose(in);
  if (out && fclose(out) != 0) ok = false;
  if (!out) close(fd);
  if (!ok) {
    RemoveTemporaryCopy();
    return std::string();
  }
  return g_copyPath;
}

void RemoveTemporaryCopy() {
  if (!g_copyExists) return;
  unlink(g_copyPath);
  g_copyExists = 0;
}

}  // namespace morvik::unzip
