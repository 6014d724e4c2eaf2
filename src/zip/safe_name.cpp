#include "zip/safe_name.h"

#include <stddef.h>
#include <string.h>

#include "base/text.h"

namespace morvik {

namespace {

// The digit of COMn and LPTn: 1 to 9, or the superscripts one, two and three, which Windows
// also reads as device numbers (bytes 0xB9, 0xB2, 0xB3 in the Western ANSI code pages).
bool IsDeviceDigit(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= '1' && u <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
}

}  // namespace

bool IsDeviceName(const char* component, const char* end) {
  const char* stop = component;
  while (stop < end && *stop != '.') ++stop;
  while (stop > component && stop[-1] == ' ') --stop;
  const size_t n = static_cast<size_t>(stop - component);
  if (n < 3 || n > 7) return false;
  char base[8];
  for (size_t i = 0; i < n; ++i) base[i] = UpperAsciiChar(component[i]);  // a..z only, as every name comparison here
  base[n] = '\0';
  // One string of names, each ended by its zero, the list by an empty one: no table of pointers
  // (each an address for the loader to relocate in the stub).
  static const char kNames[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0CLOCK$\0";
  for (const char* name = kNames; *name; name += strlen(name) + 1)
    if (strcmp(base, name) == 0) return true;
  return n == 4 && (memcmp(base, "COM", 3) == 0 || memcmp(base, "LPT", 3) == 0) && IsDeviceDigit(base[3]);
}

bool IsSafeEntryName(const char* name) {
  if (name[0] == '\\') return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == ':') return false;
    if (*p == '\\' || *p == '\0') {
      // Only dots and blanks, at least one of them (an empty component joins nothing).
      bool dotsAndBlanks = p > component;
      for (const char* q = component; q < p; ++q)
        if (*q != '.' && *q != ' ') dotsAndBlanks = false;
      if (dotsAndBlanks || IsDeviceName(component, p)) return false;
      if (*p == '\0') return true;
      component = p + 1;
    }
  }
}

}  // namespace morvik
