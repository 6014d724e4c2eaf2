// The basic version record over kernel32.
#include "os/process.h"
#include "os/win32/win.h"

#if defined(__i386__)
static_assert(sizeof(OSVERSIONINFOA) == 148, "the version query is asked with the 148-byte record");
#endif

namespace os {

bool QueryVersion(VersionRecord* record) {
  OSVERSIONINFOA info = {};
  // The system reads this size to learn which record it was given and refuses the call if it is
  // not set beforehand.
  info.dwOSVersionInfoSize = sizeof info;
  // On failure the caller's record is left untouched.
  if (!GetVersionExA(&info)) return false;
  record->platformId = info.dwPlatformId;
  record->majorVersion = info.dwMajorVersion;
  record->minorVersion = info.dwMinorVersion;
  record->buildNumber = info.dwBuildNumber;
  CopyTruncated(record->servicePack, info.szCSDVersion, sizeof record->servicePack);
  return true;
}

}  // namespace os
