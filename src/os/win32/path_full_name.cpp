// The full-path form of a path over kernel32.
#include "os/path.h"
#include "os/win32/win.h"

namespace os {

morvik::Text FullPathName(const char* path) {
  char buffer[MAX_PATH + 1];
  const DWORD n = GetFullPathNameA(path, sizeof buffer, buffer, nullptr);
  // 0 is a refusal; a number at or above the buffer size is the size a longer answer would need.
  if (n == 0 || n >= sizeof buffer) return morvik::Text();
  return morvik::Text(buffer, n);
}

}  // namespace os
