// Which Windows release runs, as a code from 0 to 10.
#pragma once

#include <stdint.h>

#include "os/process.h"

namespace morvik {

// The cache: -1 until the first classification whose version query worked.
extern int32_t g_osVersionCode;

// The code for a version record: NT family 6 (NT 4 and older), 7 (2000), 8 (XP), 9 (Server
// 2003), 10 (Vista and every later release); the 95 family 0 to 5.
int32_t ClassifyOsVersion(const os::VersionRecord& version);
// The cached code, classifying on first use; 0 (and nothing cached) when the query fails.
int32_t GetOsVersionCode();

}  // namespace morvik
