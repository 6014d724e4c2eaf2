// Helpers for the tests of the run modes and system helpers: a scratch folder, small file
// helpers, and a reset of every host hook those tests use.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::modes_test {

// A fresh folder under TMPDIR, removed with everything in it (read-only files included) at the end.
// Extraction moves the current folder; the one in force at construction is restored at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // The folder with "/" separators, no trailing separator.
  const std::string& path() const { return path_; }
  // A path inside it; `relative` may use "\" or "/".
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
  std::string previousCwd_;
};

void PutFile(const std::string& path, const std::string& bytes);
std::string FileBytes(const std::string& path);
// "\" and "/" are both taken as separators.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);  // a link to a folder does not count
bool AnythingAt(const std::string& path);    // a file, folder or link, even a dangling one
void MakeFolder(const std::string& path);
void MakeReadOnly(const std::string& path);

// Empties the host registry, the window record, the trace and the started programs; desktop back
// to 1024x768, starts succeed, version Windows 10, version cache cleared, Windows folder
// "C:\WINDOWS", default message boxes, no lead bytes, no g_progressLabel.
void ResetHostSystem();

// Stores HKEY_CURRENT_USER\Environment\TEMP as a plain string.
void SetUserTemp(const std::string& folder);

// Everything traced since the last reset, one line each.
std::vector<std::string> TraceLines();

// Answers every message box with `answer` and traces it as "MessageBox <caption> <type>: <text>";
// traces every window text set as "SetText #n \"created text\": <text>".
void TraceBoxesAndTexts(int answer);

// A stub file: `prefixLength` bytes of stub image, then the archive bytes.
std::string StubWithArchive(size_t prefixLength, const std::vector<uint8_t>& archive);
// The payload offset field for that stub: the archive's 1-based position in six digits.
std::string OffsetField(size_t prefixLength);
// A small archive: SETUP.EXE (stored), docs/readme.txt (deflated), `extra` more stored entries.
std::vector<uint8_t> SmallArchive(int extra = 0);

}  // namespace morvik::modes_test
