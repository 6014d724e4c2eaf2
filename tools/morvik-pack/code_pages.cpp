#include "code_pages.h"

#include <iconv.h>
#include <stdio.h>

#include <algorithm>

#include "os/host/code_page_hooks.h"
#include "zip/entry_name.h"

namespace morvik::pack {

const std::vector<unsigned>& CommonCodePages() {
  static const std::vector<unsigned> pages{1250, 1251, 1252, 932, 936};
  return pages;
}

namespace {

// The conversion here (iconv, checked by converting back) and Windows' own (Wine's tables, with
// WC_NO_BEST_FIT_CHARS) agree under the stub's rule on every character of the Basic Multilingual
// Plane for these code pages. Not for 1255 and 1258 (iconv composes and decomposes Hebrew and
// Vietnamese letters that Windows keeps apart) nor 950 (four box-drawing characters differ).
const std::vector<unsigned>& VerifiedCodePages() {
  static const std::vector<unsigned> pages{874, 932, 936, 949, 1250, 1251, 1252, 1253, 1254, 1256, 1257};
  return pages;
}

}  // namespace

bool IsSupportedCodePage(unsigned codePage) {
  const std::vector<unsigned>& pages = VerifiedCodePages();
  return std::find(pages.begin(), pages.end(), codePage) != pages.end();
}

std::string SupportedCodePagesText() {
  std::string text;
  for (unsigned page : VerifiedCodePages()) text += (text.empty() ? "" : ", ") + std::to_string(page);
  return text;
}

int NameOnCodePage(const std::string& name, uint16_t flags, unsigned codePage, std::string* created) {
  const unsigned before = os::host::AnsiCodePage();
  if (!os::host::SetAnsiCodePage(codePage)) {
    created->clear();
    return kNameNotInCodePage;  // this system's iconv lacks the code page: claim nothing
  }
  Text ansi;
  const int result = AnsiEntryName(name.c_str(), flags, &ansi);
  os::host::SetAnsiCodePage(before);
  created->assign(ansi.c_str(), ansi.size());
  return result;
}

std::string CodePageToUtf8(const std::string& bytes, unsigned codePage) {
  iconv_t cd = iconv_open("UTF-8", ("CP" + std::to_string(codePage)).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    // One or two bytes (a double-byte character) at a time, so that one undefined byte costs only itself.
    bool done = false;
    for (size_t n = 1; n <= 2 && at + n <= bytes.size() && !done; ++n) {
      char* in = const_cast<char*>(bytes.data() + at);
      size_t inLeft = n;
      char buffer[16];
      char* o = buffer;
      size_t outLeft = sizeof buffer;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
        out.append(buffer, o);
        at += n;
        done = true;
      }
    }
    if (!done) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[at]));
      out += escaped;
      ++at;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace morvik::pack
