/*
 * Writes output files so that the target name changes over to the new content in a single rename.
 * AtomicOutput fills a hidden temporary file beside the target; Commit flushes and renames it, and
 * destruction without a finished Commit deletes it. ScratchFile creates its file the same way but
 * removes it at destruction. Both enter their paths in g_temporaries, which the signal handler
 * reads.
 */
#include "atomic_output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "pack_error.h"

namespace morvik::pack {

namespace {

std::string Reason() { return strerror(errno); }

// Temporary files that exist right now, for the signal handler: an interrupted run must not leave
// them behind. Plain C strings, because the handler may only call async-signal-safe functions.
constexpr int kMaxTemporaries = 8;
// The pointers themselves are volatile, since the handler may read them at any moment. A null slot
// is free.
char* volatile g_temporaries[kMaxTemporaries] = {};

void RememberTemporary(const std::string& path) {
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (g_temporaries[i] == nullptr) {
      g_temporaries[i] = strdup(path.c_str());
      return;
    }
  }
}

void ForgetTemporary(const std::string& path) {
  for (int i = 0; i < kMaxTemporaries; ++i) {
    char* p = g_temporaries[i];
    if (p != nullptr && path == p) {
      // Cleared before the free, so that a signal between the two steps finds null and not a
      // released string.
      g_temporaries[i] = nullptr;
      free(p);
      return;
    }
  }
}

void RemoveTemporariesAndDie(int signalNumber) {
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (g_temporaries[i] != nullptr) unlink(g_temporaries[i]);
  }
  // Restoring the default action and raising the signal again lets the parent process see a death
  // by that signal.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

mode_t CurrentUmask() {
  // umask can be read only by setting it, so the old value is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

std::string HostFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates ".<name>.<tag>-XXXXXX" in the folder of `nearPath`; returns the descriptor.
static int CreateTemporaryBeside(const std::string& nearPath, const char* tag, std::string* path) {
  const std::string folder = HostFolderOf(nearPath);
  const size_t slash = nearPath.find_last_of('/');
  const std::string name = slash == std::string::npos ? nearPath : nearPath.substr(slash + 1);
  std::string pattern = folder + "/." + name + "." + tag + "-XXXXXX";
  // mkostemp replaces the X characters in place and so needs a writable, terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) FileFailure("cannot create a temporary file in " + folder + ": " + Reason());
  *path = buffer.data();
  RememberTemporary(*path);
  return fd;
}

void RemoveTemporariesOnSignals() {
  // A signal ignored by whoever started us (nohup, a file-size limit handled as EFBIG) stays so.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    // signal returns the previous setting, so an ignored signal is recognised only after the
    // handler is in, and is then set back.
    if (signal(s, RemoveTemporariesAndDie) == SIG_IGN) signal(s, SIG_IGN);
  }
}

AtomicOutput::AtomicOutput(const std::string& targetPath) : targetPath_(targetPath) {
  struct stat st;
  if (stat(targetPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    FileFailure("the output " + targetPath + " is a folder");
  }
  // In the target's own folder, so the final rename cannot cross file systems.
  fd_ = CreateTemporaryBeside(targetPath, "morvik-pack", &tempPath_);
}

AtomicOutput::~AtomicOutput() {
  if (!committed_) Discard();
}

void AtomicOutput::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  ForgetTemporary(tempPath_);
}

void AtomicOutput::Write(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, bytes, size);
    // An interrupted call is repeated, and a partial write continues behind the bytes already
    // taken.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FileFailure("cannot write " + targetPath_ + ": " + (n < 0 ? Reason() : "nothing written"));
    bytes += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
}

void AtomicOutput::AppendFile(const std::string& path) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) FileFailure("cannot open " + path + ": " + Reason());
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const std::string reason = Reason();
      close(in);
      FileFailure("cannot read " + path + ": " + reason);
    }
    if (n == 0) break;
    try {
      Write(buffer.data(), static_cast<size_t>(n));
    } catch (...) {
      // No object owns this descriptor, so it is closed by hand before the exception travels on.
      close(in);
      throw;
    }
  }
  close(in);
}

void AtomicOutput::WriteAt(uint64_t offset, const void* data, size_t size) {
  // Written as a subtraction so that offset + size cannot overflow: with 100 bytes written, offset
  // 90 allows at most 10.
  if (offset > written_ || size > written_ - offset) FileFailure("internal: a patch beyond the end of " + tempPath_);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // pwrite leaves the file position alone, so a later Write still appends at the end.
    const ssize_t n = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FileFailure("cannot write " + targetPath_ + ": " + (n < 0 ? Reason() : "nothing written"));
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

void AtomicOutput::Commit() {
  // mkostemp creates the file with mode 0600; a umask of 022 turns this into 0755.
  if (fchmod(fd_, 0777 & ~CurrentUmask()) != 0) FileFailure("cannot set the mode of " + tempPath_ + ": " + Reason());
  // Flushed before the rename, so that a crash does not leave the target name on data that never
  // reached the disk.
  if (fsync(fd_) != 0) FileFailure("cannot flush " + tempPath_ + " to disk: " + Reason());
  const int closed = close(fd_);
  // Cleared before the result is checked, so that Discard does not close the descriptor a second
  // time.
  fd_ = -1;
  if (closed != 0) FileFailure("cannot close " + tempPath_ + ": " + Reason());
  if (rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
    FileFailure("cannot rename " + tempPath_ + " to " + targetPath_ + ": " + Reason());
  }
  committed_ = true;
  ForgetTemporary(tempPath_);
  // Syncing the folder makes the rename itself durable.
  const int dir = open(HostFolderOf(targetPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);  // best effort: some file systems refuse fsync on folders
    close(dir);
  }
}

ScratchFile::ScratchFile(const std::string& nearPath, const char* tag) {
  fd_ = CreateTemporaryBeside(nearPath, tag, &path_);
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
  ForgetTemporary(path_);
}

// Ends writing but keeps the file on disk under its path until destruction; a second call does
// nothing.
void ScratchFile::Close() {
  if (fd_ < 0) return;
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) FileFailure("cannot write " + path_ + ": " + Reason());
}

}  // namespace morvik::pack
