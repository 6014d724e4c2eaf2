// Writes a file so that it appears whole or not at all: the bytes go to a temporary file in the
// target's folder, which is flushed to disk and renamed over the target only on Commit. Anything
// that ends the object earlier (a failure, an exception) removes the temporary file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace morvik::pack {

class AtomicOutput {
 public:
  // Creates the temporary file; refuses a target that is a folder or whose folder is missing.
  explicit AtomicOutput(const std::string& targetPath);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  void Write(const void* data, size_t size);
  // Appends the whole file at `path`, streaming.
  void AppendFile(const std::string& path);
  // Overwrites bytes already written (a header field known only once everything is written).
  void WriteAt(uint64_t offset, const void* data, size_t size);
  uint64_t size() const { return written_; }
  const std::string& temporaryPath() const { return tempPath_; }

  // Sets the mode (executable for everyone the umask allows), syncs, renames over the target and
  // syncs the folder so the rename itself survives a crash.
  void Commit();

 private:
  void Discard();

  std::string targetPath_;
  std::string tempPath_;
  int fd_ = -1;
  uint64_t written_ = 0;
  bool committed_ = false;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGXFSZ (unless ignored) remove the temporary files of AtomicOutput and ScratchFile
// before the process ends.
void RemoveTemporariesOnSignals();

// The folder part of a host path ("." when there is none).
std::string HostFolderOf(const std::string& path);

}  // namespace morvik::pack

namespace morvik::pack {

// A temporary file next to `nearPath` (same folder), removed when the object goes.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& nearPath, const char* tag);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // Closes the descriptor (the file stays until the object goes); a failure to close is a
  // failure to write.
  void Close();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace morvik::pack
