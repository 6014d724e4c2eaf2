// A fresh folder for one test's files.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"

namespace morvik::testing {

// A new folder under TMPDIR (or /tmp), removed with everything in it when the object goes,
// read-only files and folders included. The engine moves the current folder while it creates
// folders; the one in force at construction is restored, so no test depends on another's.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Absolute host path (links resolved), no trailing separator.
  const std::string& path() const { return path_; }
  // Host path of a name inside it; `relative` may hold "/" (or "\" where the helper takes both).
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // The folder as the stub writes one: "\" separators and a trailing backslash.
  Text StubFolder() const;
  // Names directly in the folder, sorted, without "." and "..".
  std::vector<std::string> Names() const;

 private:
  std::string path_;
  std::string previousCwd_;
};

// A host path with "\" separators, as the stub forms paths.
Text StubPath(const std::string& hostPath);

}  // namespace morvik::testing
