// UTF-8 to the ANSI code page on the host, through iconv. iconv maps some characters one way
// only (code page 932 turns the yen sign into the backslash byte); the conversion back, which
// must give the same text again, turns those away as Windows' no-best-fit rule does.
#include "os/code_page.h"

#include <iconv.h>

#include <map>
#include <string>

#include "os/host/code_page_hooks.h"

namespace os {
namespace {

constexpr unsigned kUtf8CodePage = 65001;
unsigned g_codePage = kUtf8CodePage;

// One converter per direction, opened once (a packer run asks for thousands of names, each in
// several code pages).
iconv_t Converter(const std::string& to, const std::string& from) {
  static struct Open : std::map<std::string, iconv_t> {
    ~Open() {
      for (const auto& converter : *this) iconv_close(converter.second);
    }
  } open;
  const std::string key = to + "<" + from;
  const auto found = open.find(key);
  if (found != open.end()) return found->second;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd != reinterpret_cast<iconv_t>(-1)) open[key] = cd;
  return cd;
}

// Converts all of `in`; false on any character iconv cannot convert exactly.
bool Convert(const std::string& to, const std::string& from, const std::string& in, std::string* out) {
  iconv_t cd = Converter(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start
  out->assign(in.size() * 4 + 16, '\0');
  char* source = const_cast<char*>(in.data());
  size_t sourceLeft = in.size();
  char* target = &(*out)[0];
  size_t targetLeft = out->size();
  const size_t r = iconv(cd, &source, &sourceLeft, &target, &targetLeft);
  const bool ok = r == 0 && sourceLeft == 0 && iconv(cd, nullptr, nullptr, &target, &targetLeft) == 0;
  out->resize(out->size() - targetLeft);
  return ok;
}

std::string IconvName(unsigned codePage) { return "CP" + std::to_string(codePage); }

bool IsWellFormedUtf8(const std::string& s) {
  std::string ignored;
  return Convert("UTF-32LE", "UTF-8", s, &ignored);
}

}  // namespace

namespace host {

bool SetAnsiCodePage(unsigned codePage) {
  if (codePage != kUtf8CodePage && Converter(IconvName(codePage), "UTF-8") == reinterpret_cast<iconv_t>(-1)) {
    return false;
  }
  g_codePage = codePage;
  return true;
}

unsigned AnsiCodePage() { return g_codePage; }

}  // namespace host

bool Utf8ToAnsi(const char* utf8, size_t length, morvik::Text* ansi) {
  *ansi = morvik::Text();
  const std::string in(utf8, length);
  if (!IsWellFormedUtf8(in)) return false;
  std::string out = in;
  if (g_codePage != kUtf8CodePage) {
    std::string back;
    if (!Convert(IconvName(g_codePage), "UTF-8", in, &out) || !Convert("UTF-8", IconvName(g_codePage), out, &back) ||
        back != in) {
      return false;
    }
  }
  *ansi = morvik::Text(out.data(), out.size());
  return true;
}

}  // namespace os
