/*
 * Turns an entry's stored name into the bytes the ANSI file calls take. Flagged names are checked
 * as UTF-8 first and converted only if they hold a non-ASCII byte; unflagged names are copied
 * unchecked.
 */
#include "zip/entry_name.h"

#include <string.h>

#include "os/code_page.h"

namespace morvik {

bool IsAcceptedUtf8Name(const char* name, size_t length) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
  const uint8_t* end = p + length;
  while (p < end) {
    const uint8_t lead = *p++;
    if (lead < 0x80) continue;
    int more;
    // `lowest` is the smallest value that needs this sequence length. E0 80 AF decodes to 0x2F,
    // below 0x800, and is refused as overlong.
    uint32_t c, lowest;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1, c = lead & 0x1Fu, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2, c = lead & 0x0Fu, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3, c = lead & 0x07u, lowest = 0x10000;
    } else {
      return false;  // a continuation byte, C0/C1 (always overlong) or F5-FF
    }
    // Checked before the loop, so a sequence cut off by the end of the name is never read past it.
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p & 0x3Fu);
    }
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // ASCII was skipped above, so the first test matches just U+0080 to U+009F.
    if (c <= 0x9F || (c >= 0xE000 && c <= 0xF8FF)) return false;
  }
  return true;
}

EntryNameResult AnsiEntryName(const char* fileName, uint16_t flags, Text* ansi) {
  const size_t length = strlen(fileName);
  if ((flags & kFlagUtf8Name) != 0) {
    if (!IsAcceptedUtf8Name(fileName, length)) return kNameNotValid;
    bool ascii = true;
    for (size_t i = 0; i < length; ++i) ascii = ascii && static_cast<uint8_t>(fileName[i]) < 0x80;
    // Every ANSI code page holds ASCII as it is.
    if (!ascii) return os::Utf8ToAnsi(fileName, length, ansi) ? kNameReady : kNameNotInCodePage;
  }
  ansi->truncate(0);
  ansi->append(fileName, length);
  return kNameReady;
}

}  // namespace morvik
