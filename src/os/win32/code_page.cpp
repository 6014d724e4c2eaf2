// UTF-8 to the ANSI code page over kernel32: UTF-8 to UTF-16 to the code page, no best-fit.
#include "os/code_page.h"

#include "os/win32/win.h"

namespace os {

bool Utf8ToAnsi(const char* utf8, size_t length, morvik::Text* ansi) {
  *ansi = morvik::Text();
  if (length == 0) return true;
  if (length > 0x7FFFFFF) return false;
  const int n = static_cast<int>(length);
  // A system whose ANSI code page is UTF-8 takes the name as it is (the no-best-fit flag is not
  // allowed for that code page).
  if (GetACP() == CP_UTF8) {
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, n, nullptr, 0) <= 0) return false;
    *ansi = morvik::Text(utf8, length);
    return true;
  }
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, n, nullptr, 0);
  if (wideLength <= 0) return false;
  morvik::Text wideBytes;
  WCHAR* wide = reinterpret_cast<WCHAR*>(wideBytes.resize(static_cast<size_t>(wideLength) * sizeof(WCHAR)));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, n, wide, wideLength) != wideLength) return false;
  // With WC_NO_BEST_FIT_CHARS a character that would not convert back to itself becomes the
  // default character, and usedDefault says so.
  BOOL usedDefault = FALSE;
  const int ansiLength =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, nullptr, 0, nullptr, &usedDefault);
  if (ansiLength <= 0 || usedDefault) return false;
  morvik::Text out;
  char* bytes = out.resize(static_cast<size_t>(ansiLength));
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, bytes, ansiLength, nullptr, &usedDefault) !=
          ansiLength ||
      usedDefault) {
    return false;
  }
  *ansi = out;
  return true;
}

}  // namespace os
