// Checking, before anything is written, that the stub can install an archive: the archive is
// walked with the stub's own directory reader and every entry is decoded with the stub's own
// extractor in test mode, so what passes here is what the stub will extract.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "zip/target_path_limit.h"

namespace morvik::pack {

// How long the folders in front of an entry's name may be, for the 259-character limit of the
// stub's target paths. The install run extracts into TEMP + <installer name without its last four
// characters> + "\". TEMP is usually "C:\Users\<user>\AppData\Local\Temp\": 64 characters leave
// room for user names of up to 35 characters. "<WINDIR>" in the destination folder is counted as
// 32 characters ("C:\Windows" is 10).
constexpr size_t kTempDirBudget = 64;
constexpr size_t kWinDirBudget = 32;

struct ArchiveCheckInput {
  std::string zipPath;
  std::string installerName;  // file name of the installer (its work folder is named after it)
  std::string installDir;     // the destination field as written ("" none)
  std::string setupProgram;   // the program the stub starts; must be a file in the archive
  // The ANSI code page of the systems the installer is meant for (0: any). Names flagged as UTF-8
  // must convert into it; unflagged names are read as its bytes.
  unsigned codePage = 0;
};

struct CheckedEntry {
  std::string name;    // as stored, with the stub's "\" separators
  std::string shown;   // for people (UTF-8): as the stub on the chosen code page creates it, or as stored
  int nameResult = 0;  // kNameReady, or why the stub (on the chosen code page) skips the name
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t attributes = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t dosDateTime = 0;
  uint32_t crc = 0;
  uint32_t localHeaderOffset = 0;
  bool directory = false;
};

struct ArchiveCheckResult {
  std::vector<std::string> problems;  // each one is a reason to refuse
  std::vector<std::string> warnings;
  std::vector<CheckedEntry> entries;
  uint32_t announcedEntries = 0;  // the end record's count
  uint64_t archiveSize = 0;
  uint64_t trailingBytes = 0;  // bytes behind the end record and its comment (a signature, ...)
};

ArchiveCheckResult CheckArchive(const ArchiveCheckInput& input);

// A method as listings show it: its name with a Reduce variant's factor ("Deflated", "Reduced3",
// ...), or "method 12" for one without a name.
std::string MethodLabel(uint16_t method);

}  // namespace morvik::pack
