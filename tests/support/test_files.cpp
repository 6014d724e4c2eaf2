/*
 * Writes, reads and inspects files on the host for tests. The functions fall into two groups: one
 * uses paths untouched and reports failure by exception, the other passes each path through a
 * backslash conversion first, so names formed by the stub work as well. The existence checks ask
 * about the path itself and not a link's target, and swallow errors.
 */
#include "tests/support/test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace morvik::testing {
namespace fs = std::filesystem;

namespace {
std::string Slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}
}  // namespace

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed and ignores the write, so this one check covers
  // opening too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, BytesOf(text)); }

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The streambuf iterators deliver raw bytes, whitespace included; an empty file gives an empty
  // vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeSparseFile(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Extending by ftruncate leaves a hole that reads as zeros.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot size " + path);
  close(fd);
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(e.path(), root).string();
    // Added before sorting, so a folder comes ahead of its contents, while "a.txt" precedes "a/"
    // because "." sorts before "/".
    if (e.is_directory()) relative += "/";
    out.push_back(relative);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(Slashes(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing file and an empty one both give an empty string; FileExists tells them apart.
std::string FileBytes(const std::string& path) {
  std::ifstream in(Slashes(path), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return fs::is_regular_file(fs::symlink_status(Slashes(path), ignored));
}

bool FolderExists(const std::string& path) {
  std::error_code ignored;
  return fs::is_directory(fs::symlink_status(Slashes(path), ignored));
}

bool AnythingAt(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(Slashes(path), ignored));
}

// A folder that already exists is no error, but a failure to create one throws.
void MakeFolder(const std::string& path) { fs::create_directories(Slashes(path)); }

// Mode 0444 also removes a folder's search permission, so an ordinary user cannot reach what is
// inside until it is restored, as ~ScratchFolder does.
void MakeReadOnly(const std::string& path) { chmod(Slashes(path).c_str(), 0444); }

}  // namespace morvik::testing
