// Helpers for the morvik-pack tests: scratch folders, files, fake stubs, small hand-made archives
// and running the built tool.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace morvik::pack_testing {

using Bytes = std::vector<uint8_t>;

// A fresh folder under TMPDIR, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder (not recursive), sorted, "." and ".." left out.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
Bytes ReadBytes(const std::string& path);
bool FileExists(const std::string& path);
Bytes BytesOf(const std::string& text);

// A file that looks enough like a stub as built: the headers of an i386 GUI program whose
// ".data" section runs from kFakeStubDataStart to the end, filler, the three fields with their
// contents as built (each once) in the middle of the file, more filler, `size` bytes in all.
constexpr uint32_t kFakeStubPeHeader = 0x100;
constexpr uint32_t kFakeStubHeadersSize = 0x200;
constexpr uint32_t kFakeStubDataStart = 0x400;
Bytes MakeFakeStub(size_t size = 16896);

// One entry of a hand-made archive. Data is stored (method 0 in the header unless `method`
// says otherwise, in which case the bytes are taken as already compressed).
struct HandEntry {
  HandEntry(std::string entryName, Bytes entryData) : name(std::move(entryName)), data(std::move(entryData)) {}
  std::string name;
  Bytes data;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint8_t hostSystem = 0;  // high byte of "version made by"
  uint32_t externalAttributes = 0x20;
  Bytes centralExtra;       // extra field of the central header
  bool zip64Sizes = false;  // write 0xFFFFFFFF sizes with a ZIP64 extra field
};
struct HandArchiveOptions {
  Bytes prefix;                    // bytes in front of the archive
  bool offsetsCountPrefix = true;  // false: offsets count from the archive's start, as in a stub
  bool zip64EndRecord = false;     // add a ZIP64 end record and locator
  int32_t entryCountAdjust = 0;    // added to the end record's counts
  std::string comment;
};
Bytes MakeHandArchive(const std::vector<HandEntry>& entries, const HandArchiveOptions& options = {});

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// Runs a program with arguments (no shell); `fileSizeLimit` > 0 caps the files it may write:
// a write past it fails with EFBIG, or with `signalAtLimit` the program gets SIGXFSZ.
ToolRun RunProgram(const std::vector<std::string>& argv, uint64_t fileSizeLimit = 0, bool signalAtLimit = false);
// The built morvik-pack.
std::string PackToolPath();
ToolRun RunPackTool(const std::vector<std::string>& args, uint64_t fileSizeLimit = 0, bool signalAtLimit = false);
// True when `program` can be found on PATH.
bool HaveProgram(const std::string& program);

}  // namespace morvik::pack_testing
