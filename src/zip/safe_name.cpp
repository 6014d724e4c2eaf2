#include "zip/safe_name.h"

#include <stddef.h>

namespace morvik {

bool IsDeviceName(const char* component, const char* end) {
  const char* stop = component;
  while (stop < end && *stop != '.') ++stop;
  while (stop > component && stop[-1] == ' ') --stop;
  char base[4];
  const size_t n = static_cast<size_t>(stop - component);
  if (n != 3 && n != 4) return false;
  for (size_t i = 0; i < n; ++i)
    base[i] = static_cast<char>((component[i] >= 'a' && component[i] <= 'z') ? component[i] - 32 : component[i]);
  const auto is = [&](const char* word) { return base[0] == word[0] && base[1] == word[1] && base[2] == word[2]; };
  if (n == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
  return (is("COM") || is("LPT")) && base[3] >= '1' && base[3] <= '9';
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
