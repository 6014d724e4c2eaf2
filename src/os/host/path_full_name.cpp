// The full-path form on the host, following the system's rules closely enough for the stub:
// "/" read as "\", relative paths joined to the current folder, "." and ".." applied, empty
// components dropped, a trailing separator kept.
#include <unistd.h>

#include <string>
#include <vector>

#include "os/path.h"

namespace os {

namespace {

// Takes the root off `path` ("C:\" for a drive, "\" otherwise); a relative path is first
// joined to the current folder. False when the current folder cannot be read.
bool TakeRoot(std::string* path, std::string* root) {
  std::string& p = *path;
  if (p.size() >= 2 && p[1] == ':') {
    *root = p.substr(0, 2) + "\\";
    p = p.substr(2);
    return true;
  }
  *root = "\\";
  if (p[0] == '\\') return true;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return false;
  std::string here(cwd);
  for (char& c : here)
    if (c == '/') c = '\\';
  p = here + "\\" + p;
  return true;
}

// The components of `path` with "." dropped, ".." taking back the one before, and empty ones
// (doubled separators) ignored.
std::vector<std::string> ResolvedComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

}  // namespace

morvik::Text FullPathName(const char* path) {
  std::string p(path ? path : "");
  if (p.empty()) return morvik::Text();
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string root;
  if (!TakeRoot(&p, &root)) return morvik::Text();
  const bool trailing = !p.empty() && p.back() == '\\';
  const std::vector<std::string> parts = ResolvedComponents(p);
  std::string full = root;
  for (size_t i = 0; i < parts.size(); ++i) full += (i ? "\\" : "") + parts[i];
  if (trailing && !parts.empty()) full += "\\";
  return morvik::Text(full.c_str());
}

}  // namespace os
