#include "system/os_version.h"

#include <stddef.h>

namespace morvik {

int32_t g_osVersionCode = -1;

namespace {
constexpr uint32_t kPlatformNt = 2;

int32_t ClassifyNt(const os::VersionRecord& v) {
  if (v.majorVersion < 5) return 6;
  int32_t code = v.minorVersion == 0 ? 7 : v.minorVersion == 2 ? 9 : 8;
  // Vista and later, whatever minor version or build they report.
  if (v.majorVersion >= 6) code = 10;
  return code;
}

// True when the text (up to its NUL or its size) is the letter C with nothing but bytes of code 32
// or less around it: trimmed of those, it would read "C".
bool IsLetterCAlone(const char* text, size_t size) {
  bool seen = false;
  for (size_t i = 0; i < size && text[i]; ++i) {
    if (static_cast<unsigned char>(text[i]) <= 32) continue;
    if (text[i] != 'C' || seen) return false;
    seen = true;
  }
  return seen;
}

int32_t ClassifyWin9x(const os::VersionRecord& v) {
  if (v.minorVersion >= 10) {
    if (v.minorVersion >= 90) return 5;
    return v.buildNumber == 2222 ? 4 : 3;
  }
  // The service-pack letter outranks the build number.
  if (IsLetterCAlone(v.servicePack, sizeof v.servicePack)) return 2;
  return v.buildNumber == 1111 ? 1 : 0;
}
}  // namespace

int32_t ClassifyOsVersion(const os::VersionRecord& version) {
  return version.platformId == kPlatformNt ? ClassifyNt(version) : ClassifyWin9x(version);
}

int32_t GetOsVersionCode() {
  if (g_osVersionCode != -1) return g_osVersionCode;
  os::VersionRecord version = {};
  if (!os::QueryVersion(&version)) return 0;
  g_osVersionCode = ClassifyOsVersion(version);
  return g_osVersionCode;
}

}  // namespace morvik
