/*
 * Gives engine tests a scratch folder, plain file helpers and a record of the UI. ScratchDir notes
 * the working directory when built and returns to it when destroyed, so a test may change
 * directory in between. UiRecorder holds both UI hooks for its lifetime, through lambdas that
 * point back at it.
 */
#include "tests/support/engine_test_env.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "os/host/host_hooks.h"

namespace morvik::testing {

ScratchDir::ScratchDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvik-engine-XXXXXX";
  if (!mkdtemp(pattern.data())) abort();
  // Links in the temporary path are resolved, so path_ equals what getcwd reports once inside the
  // folder.
  path_ = std::filesystem::canonical(pattern).string();
  char cwd[4096];
  previousCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
}

ScratchDir::~ScratchDir() {
  // Leaves the folder before deleting it, falling back to the root if the earlier directory cannot
  // be entered.
  if (chdir(previousCwd_.c_str()) != 0 && chdir("/") != 0) abort();
  // Read-only files and folders must not keep the tree alive.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
  std::filesystem::remove_all(path_, ec);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) abort();
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  // Folders end in a slash: a folder "a" holding a file "b" gives "a/" and "a/b". The sort below
  // is needed because directory iteration has no fixed order.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

UiRecorder::UiRecorder() {
  os::host::SetMessageBoxHandler([this](const std::string& text, const std::string& caption, unsigned) {
    boxes.push_back(text);
    captions.push_back(caption);
    return 1;
  });
  os::host::SetWindowTextHandler([this](void*, const std::string& text) { labels.push_back(text); });
}

UiRecorder::~UiRecorder() {
  os::host::SetMessageBoxHandler(nullptr);
  os::host::SetWindowTextHandler(nullptr);
}

}  // namespace morvik::testing
