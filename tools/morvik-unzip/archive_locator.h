// Where the ZIP archive inside a file begins. A packaged installer is the stub followed by an
// archive whose offsets count from the archive's own start, not from the file's.
#pragma once

#include <stdint.h>

#include <string>

namespace morvik::unzip {

struct ArchiveLocation {
  bool found = false;  // an end record exists
  uint64_t start = 0;  // file offset that the archive's offsets count from
};

// Takes the end record nearest the file's end (as the engine does). When the central directory
// is not where the record says, the archive's start is the record's position minus the
// directory's size and offset, provided a central header is found there.
ArchiveLocation LocateArchive(const std::string& path);

// Copies the file from `start` to its end into a new temporary file; returns its path, or an
// empty text on failure.
std::string CopyTail(const std::string& path, uint64_t start);

}  // namespace morvik::unzip
