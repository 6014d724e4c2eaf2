#include "zip/safe_name.h"

namespace morvik {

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
      if (dotsAndBlanks) return false;
      if (*p == '\0') return true;
      component = p + 1;
    }
  }
}

}  // namespace morvik
