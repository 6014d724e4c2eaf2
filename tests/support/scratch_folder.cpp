/*
 * Gives a test a private folder and puts the process back afterwards. Construction creates the
 * folder and notes the current directory; destruction returns there, adds owner permissions
 * throughout the folder and deletes it. The path helpers turn host paths into the backslash form.
 */
#include "tests/support/scratch_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace morvik::testing {
namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvik-test-XXXXXX";
  // mkdtemp fills in the X's in place, so the string then names the folder made.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = fs::canonical(pattern).string();
  char cwd[4096];
  previousCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
}

ScratchFolder::~ScratchFolder() {
  // The current directory may lie inside the folder about to go.
  if (chdir(previousCwd_.c_str()) != 0 && chdir("/") != 0) abort();
  // Errors are collected here because a destructor must not throw. A folder gets its permissions
  // before the iterator steps into it.
  std::error_code ignored;
  // Read-only files and folders must be writable again before they can go; links stay as they are.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  // The iterator does not yield the root itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

Text ScratchFolder::StubFolder() const { return StubPath(path_ + "/"); }

std::vector<std::string> ScratchFolder::Names() const {
  std::vector<std::string> names;
  std::error_code ignored;
  // Iteration order is unspecified, hence the sort below; a folder that cannot be opened gives an
  // empty list.
  for (const auto& e : fs::directory_iterator(path_, ignored)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Text StubPath(const std::string& hostPath) {
  std::string p = hostPath;
  std::replace(p.begin(), p.end(), '/', '\\');
  return Text(p.c_str(), p.size());
}

}  // namespace morvik::testing
