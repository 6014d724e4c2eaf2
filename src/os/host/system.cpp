// Process-level facts on the host: what Windows would report, taken from the hooks or Linux.
#include "os/system.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "os/host/host_hooks.h"

namespace os {
namespace {
std::string g_moduleFileName;
bool g_moduleFileNameSet = false;
std::string g_commandLine;
std::string g_windowsDirectory = "C:\\WINDOWS";
std::function<unsigned()> g_tick;
}  // namespace

namespace host {
void SetModuleFileName(const std::string& path) {
  g_moduleFileName = path;
  // Setting an empty path brings back the lookup of the real executable.
  g_moduleFileNameSet = !path.empty();
}
void SetCommandLine(const std::string& line) { g_commandLine = line; }
void SetWindowsDirectory(const std::string& path) { g_windowsDirectory = path; }
// An empty handler brings back the monotonic clock.
void SetTickCountHandler(std::function<unsigned()> handler) { g_tick = std::move(handler); }
}  // namespace host

morvik::Text ModuleFileName() {
  if (g_moduleFileNameSet) return morvik::Text(g_moduleFileName.c_str());
  char path[4096];
  // readlink writes no terminating NUL, so the text is built from the returned length. A failure
  // gives an empty text.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? morvik::Text(path, static_cast<size_t>(n)) : morvik::Text();
}

uintptr_t ModuleBase() { return 0; }
morvik::Text CommandLine() { return morvik::Text(g_commandLine.c_str()); }

uint32_t TickCount() {
  if (g_tick) return g_tick();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 5 s and 250,000,000 ns give 5250. The cast wraps after 2^32 ms, about 49.7 days, so intervals
  // hold only as unsigned differences.
  return static_cast<uint32_t>(ts.tv_sec * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t GetWindowsDirectory(char* buffer, uint32_t size) {
  const uint32_t n = static_cast<uint32_t>(g_windowsDirectory.size());
  // "C:\WINDOWS" has 10 characters: a size of 11 stores it and returns 10, a size of 10 returns
  // 11. A result below the size passed therefore means success.
  if (n + 1 > size) return n + 1;  // like Windows: the size needed, nothing written
  memcpy(buffer, g_windowsDirectory.c_str(), n + 1);
  return n;
}

uint32_t ExpandEnvironmentStrings(const char* source, char* buffer, uint32_t size) {
  // %NAME% references resolved from the process environment; unknown names stay as written.
  std::string out;
  const std::string in(source);
  for (size_t i = 0; i < in.size();) {
    // A "%" with no partner is copied as it is. After an unknown name only the opening "%" is
    // copied and the scan goes on, so the closing one may open the next reference: with NOPE unset
    // and HOME "/h", "%NOPE%HOME%" becomes "%NOPE/h".
    const size_t close = in[i] == '%' ? in.find('%', i + 1) : std::string::npos;
    if (close != std::string::npos) {
      const std::string name = in.substr(i + 1, close - i - 1);
      const char* value = name.empty() ? nullptr : getenv(name.c_str());
      if (value) {
        out += value;
        i = close + 1;
        continue;
      }
    }
    out += in[i++];
  }
  const uint32_t needed = static_cast<uint32_t>(out.size() + 1);
  // The size returned counts the NUL. A buffer that is too small is left untouched, and the caller
  // can retry with that size.
  if (size >= needed) memcpy(buffer, out.c_str(), needed);
  return needed;
}

void RestrictDllSearchToSystem() {}

void FatalExit(const morvik::Text& report, const char* kind, const morvik::Text& message) {
  // Thrown instead of ending the process, so the caller can catch it and inspect the three texts.
  throw morvik::FatalError{report, morvik::Text(kind), message};
}

void ExitProcess(int code) { exit(code); }

}  // namespace os
