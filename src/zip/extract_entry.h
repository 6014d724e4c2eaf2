// Extracting one entry of a ZIP archive into one file: local header, folders, method dispatch,
// CRC-32 check, time and attributes. Reports by ExtractResult; never shows a message.
#pragma once

#include <stdint.h>

#include "os/ui.h"
#include "stream/extract_state.h"

namespace morvik {

// Bit n set: method n can be extracted (0 to 6 and 8).
constexpr uint32_t kSupportedMethods = 383;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

// What the caller knows about the entry beyond its local header.
struct EntryInfo {
  // The central directory's sizes and CRC. A method without an end marker of its own (all but
  // Deflated) cannot decode an entry whose local header defers its sizes to a trailing data
  // descriptor; for such an entry these values are used instead, as every archive reader does.
  bool hasCentral = false;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t crc32 = 0;
  // Decode and check the CRC but create nothing: no folder, no file, no time, no attributes.
  bool testOnly = false;
  // Replace a file at the target whatever its attributes: when the system refuses to create the
  // output over a read-only (or hidden or system) file, that file's attributes are cleared and
  // the creation is tried once more. Without it, such a file is a write error.
  bool replaceProtected = false;
};

// Extracts the entry whose local header is at `localHeaderOffset` of `archivePath` into
// `targetPath` (at most 259 characters; a path ending in "\" or attributes with 0x10 make a
// directory entry). `notifyWindow` receives progress notifications with `notifyCommand`; without
// a window, `notifyCommand` is the virtual-key code polled for an abort (0: none).
// May change the process's current directory while creating folders.
ExtractResult ExtractEntry(const char* archivePath, const char* targetPath, uint16_t attributes,
                           int32_t localHeaderOffset, os::Window notifyWindow, int16_t notifyCommand,
                           const EntryInfo* info = nullptr);

// Keeps the archive at `archivePath` open, and the window allocated, for the ExtractEntry calls
// on that same path until ReleaseHeldArchive: a run over many entries opens the archive once
// (at its first entry, failing there as ExtractEntry would). `archivePath` must stay valid.
void HoldArchive(const char* archivePath);
void ReleaseHeldArchive();

// True when a file (not a folder) stands at `path`.
bool IsExistingFile(const char* path);

// True when `method` is below 16 and its bit is set in kSupportedMethods.
bool IsSupportedMethod(uint32_t method);

// Sets a file's last-write time from an MS-DOS date (high 16 bits) and time (low 16 bits) taken
// as local time. A date or time that is no valid calendar value leaves the file's time alone.
void SetFileDosTime(os::FileHandle file, uint32_t dosDateTime);

}  // namespace morvik
