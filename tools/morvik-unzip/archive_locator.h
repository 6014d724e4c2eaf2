// Where the ZIP archive inside a file begins. A packaged installer is the stub followed by an
// archive whose offsets count from the archive's own start, not from the file's.
#pragma once

#include <stdint.h>

#include <string>

namespace morvik::unzip {

struct ArchiveLocation {
  bool found = false;   // an end record exists
  uint64_t start = 0;   // file offset that the archive's offsets count from
  uint64_t end = 0;     // where the archive's bytes end (exclusive)
  uint64_t length = 0;  // of the whole file
};

// Takes the end record nearest the archive's end (as the engine does). When the central
// directory is not where the record says, the archive's start is the record's position minus
// the directory's size and offset, provided a central header is found there. The archive ends
// where the stub's splitter ends it: at a signed installer's certificate table, else at the
// end of the file; in a signed file the record is looked for in front of the table first.
ArchiveLocation LocateArchive(const std::string& path);

}  // namespace morvik::unzip
