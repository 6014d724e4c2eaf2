/*
 * Gives driver tests a scratch folder, byte files with repeatable content and a record of message
 * boxes. Files are written and read by host path, while StubPath turns such a path into its
 * backslash form. A folder, read or write that fails throws runtime_error, so the test stops
 * there; clean-up ignores its errors.
 */
#include "tests/support/driver_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "os/host/host_hooks.h"
#include "os/ui.h"

namespace morvik::driver_testing {

TempFolder::TempFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvik-driver-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Access is set on each entry before the iterator advances into it, so a folder made unreadable
  // can still be entered. Links are skipped because chmod would follow them and change the target,
  // perhaps outside the folder.
  std::error_code ignored;
  // Tests make files read-only; give write access back so everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

Text TempFolder::StubFolder() const { return StubPath(path_ + "/"); }

Text StubPath(const std::string& hostPath) {
  std::string p = hostPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return Text(p.c_str(), p.size());
}

Bytes PatternBytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
  // An xorshift state of 0 stays 0, so it must not start there: without the added 12345, seed 0
  // would give only zero bytes.
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void MakeSparseFile(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot size " + path);
  close(fd);
}

BoxRecorder::BoxRecorder() {
  os::host::SetMessageBoxHandler([this](const std::string& text, const std::string& caption, unsigned type) {
    boxes_.push_back({text, caption, type});
    return os::kIdOk;
  });
}

BoxRecorder::~BoxRecorder() { os::host::SetMessageBoxHandler(nullptr); }

}  // namespace morvik::driver_testing
