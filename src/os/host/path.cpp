// Path facts on the host. The full-path form follows the system's rules closely enough for the
// stub: "/" read as "\", relative paths joined to the current folder, "." and ".." applied,
// empty components dropped, a trailing separator kept.
#include "os/path.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "os/host/path_hooks.h"

namespace os {
namespace {
std::string g_leadBytes;
}  // namespace

namespace host {
void SetLeadBytes(const std::string& leadBytes) { g_leadBytes = leadBytes; }
}  // namespace host

morvik::Text FullPathName(const char* path) {
  std::string p(path ? path : "");
  if (p.empty()) return morvik::Text();
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string root;
  if (p.size() >= 2 && p[1] == ':') {
    root = p.substr(0, 2) + "\\";
    p = p.substr(2);
  } else if (p[0] == '\\') {
    root = "\\";
  } else {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return morvik::Text();
    std::string here(cwd);
    for (char& c : here)
      if (c == '/') c = '\\';
    p = here + "\\" + p;
    root = "\\";
  }
  const bool trailing = p.back() == '\\';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full = root;
  for (size_t i = 0; i < parts.size(); ++i) full += (i ? "\\" : "") + parts[i];
  if (trailing && !parts.empty()) full += "\\";
  return morvik::Text(full.c_str());
}

bool IsLeadByte(uint8_t byte) { return g_leadBytes.find(static_cast<char>(byte)) != std::string::npos; }

}  // namespace os
