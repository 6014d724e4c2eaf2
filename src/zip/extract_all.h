// Extracting every entry of an archive into a folder, with the caption and messages the user
// sees. Callers learn nothing of the outcome: all reporting is done by messages.
#pragma once

#include <stdint.h>

#include "os/ui.h"
#include "zip/zip_dir_reader.h"

namespace morvik {

// The text line of the extraction status window. The status-window code creates it; this engine
// only sets its text.
extern os::Window g_progressLabel;

// A message box without owner, captioned "Installer"; returns the button pressed.
int ShowInstallerBox(const char* text, uint32_t type);

void ExtractAll(const char* archivePath, const char* destFolder);

// Why a run skips an entry without handing it to the extractor. The reasons are numbered from
// 100, outside the range of every ExtractResult, so that one number (the report's per-entry
// outcome) tells the two kinds apart.
enum SkipReason : int {
  kSkippedUnsafeName = 100,         // the name would leave the destination folder
  kSkippedInvalidName = 101,        // a UTF-8 name that is not valid
  kSkippedNameNotInCodePage = 102,  // a name the system's code page cannot hold
};

// How a run ended: the directory walk's last result (RunEndOf), or a stop.
enum RunEnd : int {
  kRunNoArchive = 0,  // the archive is missing (archiveMissing): no walk
  kRunComplete = kZipDirEnd,
  kRunReadError = kZipDirReadError,
  kRunStructureError = kZipDirStructure,
  kRunZip64 = kZipDirZip64,
  kRunStopped = -100,  // after an entry whose failure leaves the rest of the archive unreliable
};

// What one run did, for callers that need more than the messages (the host tool).
struct ExtractAllReport {
  // Called for every entry, before the entry's message is shown (may be null). `outcome` is the
  // entry's ExtractResult, or its SkipReason when the extractor never saw it.
  void (*OnEntry)(void* context, const ZipDirEntry& entry, int outcome) = nullptr;
  void* context = nullptr;
  uint16_t entryCount = 0;  // as the end record states it
  uint32_t entries = 0;     // entries handed to the extractor or skipped
  uint32_t good = 0;        // extracted (or tested) with a matching CRC
  uint32_t failed = 0;      // every other entry, skipped unsafe names included
  bool archiveMissing = false;
  RunEnd finalCode = kRunNoArchive;
};

// ExtractAll with a report; `testOnly` decodes and checks every entry without creating anything.
void ExtractAllWithReport(const char* archivePath, const char* destFolder, bool testOnly, ExtractAllReport* report);

}  // namespace morvik
