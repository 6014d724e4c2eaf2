// Helpers for the stub driver's tests: a scratch folder, byte files, sparse files, and a
// recorder for the message boxes the driver shows.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace morvik::driver_testing {

using Bytes = std::vector<uint8_t>;

// A fresh folder under TMPDIR, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Host path of the folder, no trailing separator.
  const std::string& path() const { return path_; }
  // Host path of a name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The folder as the stub writes it: "\" separators and a trailing backslash.
  Text StubFolder() const;

 private:
  std::string path_;
};

// Stub-style path ("\" separators) for a host path.
Text StubPath(const std::string& hostPath);

// Deterministic, non-repeating-looking content, so a misplaced block shows.
Bytes PatternBytes(size_t size, uint32_t seed = 1);
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
bool Exists(const std::string& path);
// A file of `size` bytes that takes no disk space.
void MakeSparseFile(const std::string& path, uint64_t size);

struct ShownBox {
  std::string text;
  std::string caption;
  unsigned type;
};

// Records every message box while it lives (answering OK) and restores the default after.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;
  const std::vector<ShownBox>& boxes() const { return boxes_; }

 private:
  std::vector<ShownBox> boxes_;
};

}  // namespace morvik::driver_testing
