// The archive part of a packaged installer, copied to a temporary file for the engine (as the
// stub's splitter does). The copy can be as large as the installer: an interrupted run must not
// leave it behind, so it is removed on the usual terminating signals too.
#pragma once

#include <stdint.h>

#include <string>

namespace morvik::unzip {

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ (unless ignored) remove the copy
// before the process ends with that signal.
void RemoveCopyOnSignals();

// Copies bytes [start, end) of `path` into a new file in TMPDIR (or /tmp); returns its path, or an
// empty text on failure (nothing is left behind then).
std::string CopyRangeToTemporary(const std::string& path, uint64_t start, uint64_t end);

// Deletes the copy, if there is one.
void RemoveTemporaryCopy();

}  // namespace morvik::unzip
