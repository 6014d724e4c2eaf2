// Extracting every entry of an archive into a folder, with the caption and messages the user
// sees. Callers learn nothing of the outcome: all reporting is done by messages.
#pragma once

#include <stdint.h>

#include "os/ui.h"

namespace morvik {

// The text line of the extraction status window. The status-window code creates it; this engine
// only sets its text.
extern os::Window g_progressLabel;

// A message box without owner, captioned "Installer"; returns the button pressed.
int ShowInstallerBox(const char* text, uint32_t type);

void ExtractAll(const char* archivePath, const char* destFolder);

struct ZipDirEntry;

// The result reported for an entry whose name would leave the destination folder.
constexpr int kSkippedUnsafeName = 100;
// ... for a UTF-8 name that is not valid, and for one the system's code page cannot hold.
constexpr int kSkippedInvalidName = 101;
constexpr int kSkippedNameNotInCodePage = 102;

// What one run did, for callers that need more than the messages (the host tool).
struct ExtractAllReport {
  // Called for every entry with its result, before the entry's message is shown (may be null).
  void (*OnEntry)(void* context, const ZipDirEntry& entry, int result) = nullptr;
  void* context = nullptr;
  uint16_t entryCount = 0;  // as the end record states it
  uint32_t entries = 0;     // entries handed to the extractor or skipped
  uint32_t good = 0;        // extracted (or tested) with a matching CRC
  uint32_t failed = 0;      // every other entry, skipped unsafe names included
  bool archiveMissing = false;
  int finalCode = 0;  // -100 stopped, -1/-2 directory unreadable, -3 ZIP64, 1 normal end
};

// ExtractAll with a report; `testOnly` decodes and checks every entry without creating anything.
void ExtractAllWithReport(const char* archivePath, const char* destFolder, bool testOnly, ExtractAllReport* report);

}  // namespace morvik
