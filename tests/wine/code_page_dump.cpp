// Prints what the stub's name rule makes of every character of the Basic Multilingual Plane in
// an ANSI code page: for each one-character name marked as UTF-8 that the code page holds, a line
// "XXXX BB[ BB]" (the character, then the bytes of the converted name). Built for Windows, where
// the code page is the system's own as the stub sees it, and for the host, where it is the one
// given, through the backend morvik-pack uses; a Wine scenario compares the two line by line.
#include <stdio.h>
#include <stdlib.h>

#include "zip/entry_name.h"
#if defined(MORVIK_HOST)
#include "os/host/code_page_hooks.h"
#else
#include <windows.h>
#endif

int main(int argc, char** argv) {
#if defined(MORVIK_HOST)
  if (argc != 2 || !os::host::SetAnsiCodePage(static_cast<unsigned>(atoi(argv[1])))) {
    fprintf(stderr, "usage: morvik-code-page-dump CODEPAGE (a code page iconv knows as CP<n>)\n");
    return 2;
  }
  printf("code page %u\n", os::host::AnsiCodePage());
#else
  (void)argc;
  (void)argv;
  printf("code page %u\n", GetACP());
#endif
  for (unsigned c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates are no characters
    char utf8[4] = {};
    if (c < 0x80) {
      utf8[0] = static_cast<char>(c);
    } else if (c < 0x800) {
      utf8[0] = static_cast<char>(0xC0 | (c >> 6));
      utf8[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8[0] = static_cast<char>(0xE0 | (c >> 12));
      utf8[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8[2] = static_cast<char>(0x80 | (c & 0x3F));
    }
    morvik::Text ansi;
    if (morvik::AnsiEntryName(utf8, morvik::kFlagUtf8Name, &ansi) != morvik::kNameReady) continue;
    printf("%04X", c);
    for (size_t i = 0; i < ansi.size(); ++i)
      printf(" %02X", static_cast<unsigned>(static_cast<unsigned char>(ansi[i])));
    printf("\n");
  }
  return 0;
}
