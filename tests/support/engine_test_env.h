// What the engine's tests share: a scratch folder, file helpers, and a recorder for the message
// boxes and progress captions the engine shows.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
// The engine changes the current directory while it creates folders; the previous one is
// restored here so that tests never depend on it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }  // absolute, without a trailing "/"
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previousCwd_;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
bool FileExists(const std::string& path);  // a regular file
bool FolderExists(const std::string& path);
// Every regular file and folder below `root`, as relative paths ("a/", "a/b.txt"), sorted.
std::vector<std::string> ListTree(const std::string& root);

// Records message boxes ("Installer" caption checked by the caller) and progress captions while
// it lives; restores the host's default behaviour afterwards.
class UiRecorder {
 public:
  UiRecorder();
  ~UiRecorder();
  UiRecorder(const UiRecorder&) = delete;
  UiRecorder& operator=(const UiRecorder&) = delete;
  std::vector<std::string> boxes;     // message texts in order
  std::vector<std::string> captions;  // box captions in order
  std::vector<std::string> labels;    // texts set on windows
};

}  // namespace morvik::testing
