/*
 * Finds the last delimiter by walking from the front, since a trail byte is recognisable only
 * after its lead byte, then cuts the text around that index.
 */
#include "os/path_parts.h"

#include <stdint.h>
#include <string.h>

#include "os/path.h"

namespace morvik {

size_t LastDelimiter(const Text& text, const char* set) {
  size_t last = Text::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(text[i]);
    if (os::IsLeadByte(byte) && i + 1 < text.size()) {
      ++i;  // the trail byte may have any value, "\" included
      continue;
    }
    // strchr would match a zero byte with the set's own terminator, hence the first test.
    if (byte != 0 && strchr(set, byte)) last = i;
  }
  return last;
}

Text FolderPart(const Text& path) {
  const size_t i = LastDelimiter(path, "\\:");
  return i == Text::npos ? Text() : path.substr(0, i + 1);
}

Text NamePart(const Text& path) {
  const size_t i = LastDelimiter(path, "\\:");
  return i == Text::npos ? path : path.substr(i + 1);
}

Text StripExtension(const Text& name) {
  const size_t i = LastDelimiter(name, ".\\:");
  // For "a.b\c" the last hit is the backslash, so nothing is cut.
  if (i == Text::npos || name[i] != '.') return name;
  return name.substr(0, i);
}

}  // namespace morvik
