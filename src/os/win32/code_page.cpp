// UTF-8 to the ANSI code page over kernel32: UTF-8 to UTF-16 to the code page, no best-fit.
#include "os/code_page.h"

#include "os/win32/win.h"

namespace os {

namespace {

// UTF-16 of well-formed UTF-8, in a Text used as a buffer; false for anything else.
bool Utf8ToWide(const char* utf8, int length, morvik::Text* wide, int* wideLength) {
  *wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, length, nullptr, 0);
  if (*wideLength <= 0) return false;
  WCHAR* buffer = reinterpret_cast<WCHAR*>(wide->resize(static_cast<size_t>(*wideLength) * sizeof(WCHAR)));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, length, buffer, *wideLength) == *wideLength;
}

// The ANSI code page's form of UTF-16, character for character. With WC_NO_BEST_FIT_CHARS a
// character that would not convert back to itself becomes the default character, and
// usedDefault says so.
bool WideToAnsi(const WCHAR* wide, int wideLength, morvik::Text* ansi) {
  BOOL usedDefault = FALSE;
  const int ansiLength =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, nullptr, 0, nullptr, &usedDefault);
  if (ansiLength <= 0 || usedDefault) return false;
  char* bytes = ansi->resize(static_cast<size_t>(ansiLength));
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, bytes, ansiLength, nullptr,
                             &usedDefault) == ansiLength &&
         !usedDefault;
}

}  // namespace

bool Utf8ToAnsi(const char* utf8, size_t length, morvik::Text* ansi) {
  ansi->truncate(0);
  if (length == 0) return true;
  if (length > 0x7FFFFFF) return false;
  const int n = static_cast<int>(length);
  morvik::Text wide;
  int wideLength = 0;
  if (!Utf8ToWide(utf8, n, &wide, &wideLength)) return false;
  // A system whose ANSI code page is UTF-8 takes the well-formed name as it is (the no-best-fit
  // flag is not allowed for that code page).
  if (GetACP() == CP_UTF8) {
    ansi->append(utf8, length);
    return true;
  }
  if (WideToAnsi(reinterpret_cast<const WCHAR*>(wide.c_str()), wideLength, ansi)) return true;
  ansi->truncate(0);  // nothing of a failed conversion is kept
  return false;
}

}  // namespace os
