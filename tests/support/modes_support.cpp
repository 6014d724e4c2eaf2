#include "tests/support/modes_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "os/host/host_hooks.h"
#include "os/host/path_hooks.h"
#include "os/host/process_hooks.h"
#include "os/host/registry_hooks.h"
#include "os/host/trace_hooks.h"
#include "os/host/window_hooks.h"
#include "system/os_version.h"
#include "tests/support/engine_zip_builder.h"
#include "zip/extract_all.h"

namespace morvik::modes_test {
namespace fs = std::filesystem;

namespace {
std::string Slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}
}  // namespace

Scratch::Scratch() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvik-modes-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  char cwd[4096];
  previousCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
}

Scratch::~Scratch() {
  if (chdir(previousCwd_.c_str()) != 0 && chdir("/") != 0) perror("chdir");
  std::error_code ignored;
  // Read-only files and folders must be writable again before they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(Slashes(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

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

void MakeFolder(const std::string& path) { fs::create_directories(Slashes(path)); }

void MakeReadOnly(const std::string& path) { chmod(Slashes(path).c_str(), 0444); }

void ResetHostSystem() {
  os::host::ResetRegistry();
  os::host::ClearWindows();
  os::host::SetWindowCreationFails(false);
  os::host::SetDesktopRect({0, 0, 1024, 768});
  os::host::ClearTrace();
  os::host::SetTraceObserver(nullptr);
  os::host::ClearStartedPrograms();
  os::host::SetStartResult(true);
  const os::VersionRecord windows10 = {2, 10, 0, 19045, ""};
  os::host::SetVersionRecord(&windows10);
  morvik::g_osVersionCode = -1;
  os::host::SetWindowsDirectory("C:\\WINDOWS");
  os::host::SetMessageBoxHandler(nullptr);
  os::host::SetWindowTextHandler(nullptr);
  os::host::SetLeadBytes("");
  morvik::g_progressLabel = nullptr;
}

void SetUserTemp(const std::string& folder) {
  os::host::PutRegistryValue(os::kHkeyCurrentUser, "Environment", "TEMP", os::kRegSz, folder + std::string(1, '\0'));
}

std::vector<std::string> TraceLines() { return os::host::Trace(); }

void TraceBoxesAndTexts(int answer) {
  os::host::SetMessageBoxHandler([answer](const std::string& text, const std::string& caption, unsigned type) {
    os::host::TraceEvent("MessageBox " + caption + " " + std::to_string(type) + ": " + text);
    return answer;
  });
  os::host::SetWindowTextHandler([](void* window, const std::string& text) {
    os::host::TraceEvent("SetText " + os::host::HostWindowName(window) + ": " + text);
  });
}

std::string StubWithArchive(size_t prefixLength, const std::vector<uint8_t>& archive) {
  std::string stub = "MZ" + std::string(prefixLength - 2, '\x90');
  return stub + std::string(archive.begin(), archive.end());
}

std::string OffsetField(size_t prefixLength) {
  char field[16];
  snprintf(field, sizeof field, "%06zu", prefixLength + 1);
  return field;
}

std::vector<uint8_t> SmallArchive(int extra) {
  using testing::ZipEntrySpec;
  std::vector<ZipEntrySpec> entries(2);
  entries[0].name = "SETUP.EXE";
  entries[0].content = testing::TextBytes("MZ setup program");
  entries[1].name = "docs/readme.txt";
  entries[1].content = testing::PatternBytes(5000);
  entries[1].method = 8;
  for (int i = 0; i < extra; ++i) {
    ZipEntrySpec more;
    more.name = "more" + std::to_string(i) + ".txt";
    more.content = testing::TextBytes("more");
    entries.push_back(more);
  }
  return testing::BuildZip(entries).bytes;
}

}  // namespace morvik::modes_test
