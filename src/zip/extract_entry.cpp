#include "zip/extract_entry.h"

#include <stdint.h>
#include <stdlib.h>

#include "base/text.h"
#include "decompress/methods.h"
#include "os/fatal.h"
#include "os/system.h"
#include "stream/little_endian.h"
#include "zip/target_path_limit.h"
#include "zip/zip64_marks.h"

namespace morvik {
namespace {

constexpr uint32_t kLocalHeaderSize = 30;
// A Busy flag whose extraction has not pumped messages for this long was left behind by one
// that never returned.
constexpr int64_t kStaleBusyMs = 30000;
constexpr uint32_t kDeflated = 8;
constexpr uint32_t kDescriptorSignature = 0x08074B50;  // "PK" 7 8
constexpr int64_t kDescriptorLength = 16;              // signature, CRC and both sizes

bool BusyIsStale() {
  const ExtractState& s = State();
  if (s.lastPumpTick == 0) return false;
  int64_t diff = static_cast<int64_t>(os::TickCount()) - static_cast<int64_t>(s.lastPumpTick);
  if (diff < 0) diff = -diff;
  return diff > kStaleBusyMs;
}

// Releases everything acquired before the output file exists and ends the call with `r`.
ExtractResult GiveUp(ExtractResult r) {
  ExtractState& s = State();
  free(s.window);
  s.window = nullptr;
  if (s.archiveFile != os::kNoFile) os::CloseFile(s.archiveFile);
  s.archiveFile = os::kNoFile;
  s.discardOutput = false;
  s.outputLimit = UINT64_MAX;
  s.progressSize = 0;
  s.busy = false;
  return r;
}

// Creates the folders of `path` one at a time by entering each from the current directory (and
// the drive's root first when the path starts with a drive, the current drive's root when it
// starts with "\"). Components up to the one where the last component begins are made; an empty
// one or one that can be neither entered nor created stops the walk. Leaves the current directory
// in the deepest folder entered.
void CreateFolders(const Text& path) {
  const size_t lastSlash = path.find_last_of("\\");
  const size_t lastStart = lastSlash == Text::npos ? 0 : lastSlash + 1;
  size_t begin = 0;
  bool first = true;
  while (begin < lastStart) {
    const size_t end = path.find('\\', begin);
    const Text component = path.substr(begin, end - begin);
    if (first && component.size() >= 2 && component[1] == ':') {
      os::SetCurrentDirectory((component.substr(0, 2) + "\\").c_str());
    } else if (first && component.empty()) {
      os::SetCurrentDirectory("\\");
    } else {
      if (component.empty()) return;
      if (!os::SetCurrentDirectory(component.c_str())) {
        os::CreateDirectory(component.c_str());
        if (!os::SetCurrentDirectory(component.c_str())) return;
      }
    }
    first = false;
    begin = end + 1;
  }
}

// Creates the output file, making missing folders on the way. A directory entry (path ending in
// "\") stops after the folders with *directoryEntry set. Returns the system's error, 0 when the
// file was created.
uint32_t CreateOutput(const Text& path, bool* directoryEntry) {
  uint32_t error = 0;
  const bool endsInSlash = path.back() == '\\';
  *directoryEntry = false;
  g_extract.outputFile = endsInSlash ? os::kNoFile : os::OpenFile(path.c_str(), os::OpenMode::CreateReadWrite, &error);
  if (endsInSlash || error == os::kErrorPathNotFound) {
    CreateFolders(path);
    if (endsInSlash) {
      *directoryEntry = true;
      return 0;
    }
    g_extract.outputFile = os::OpenFile(path.c_str(), os::OpenMode::CreateReadWrite, &error);
  }
  return g_extract.outputFile == os::kNoFile && error == 0 ? os::kErrorAccessDenied : error;
}

ExtractResult RunMethod(uint32_t method) {
  switch (method) {
    case 0: return CopyStored();
    case 1: return ExpandShrunk();
    case 2:
    case 3:
    case 4:
    case 5: return ExpandReduced(static_cast<int>(method));
    case 6: return ExpandImploded();
    case 8: return ExpandDeflated();
    default: return kExtractUnsupported;
  }
}

uint32_t ReadDescriptorWord() {
  ExtractState& s = State();
  NeedBits(16);
  const uint32_t low = s.bitBuffer & kBitMask[16];
  DropBits(16);
  NeedBits(16);
  const uint32_t high = s.bitBuffer & kBitMask[16];
  DropBits(16);
  return low + high * 65536u;
}

// Reads the CRC of the data descriptor behind the compressed data; its sizes are not needed.
// The descriptor's signature is optional and several writers leave it out: when the first word
// is the signature the CRC follows it, otherwise the first word is the CRC. Should the two
// readings disagree (a CRC that equals the signature's value), the one that matches the data
// just decoded, and the central directory when the caller knows it, is the descriptor's CRC.
uint32_t ReadDescriptorCrc(uint32_t method, const EntryInfo* info) {
  ExtractState& s = State();
  if (method == 0) {
    // The stored copy read the file directly: start the input where the data ended.
    ResetInput();
  } else {
    DropBits(s.bitCount % 8u);
  }
  // The descriptor belongs to the entry: the end-of-data rule must not serve filler in its place
  // when it straddles a refill behind data whose size the local header gave.
  const int64_t withDescriptor = int64_t{s.compressedSize} + kDescriptorLength;
  s.compressedSize = withDescriptor > INT32_MAX ? INT32_MAX : static_cast<int32_t>(withDescriptor);
  const uint32_t first = ReadDescriptorWord();
  const uint32_t second = ReadDescriptorWord();
  const uint32_t computed = ~s.crc;
  const auto agrees = [&](uint32_t crc) {
    return crc == computed && (!info || !info->hasCentral || crc == info->crc32);
  };
  if (first == kDescriptorSignature && agrees(second)) return second;
  if (agrees(first)) return first;
  return first == kDescriptorSignature ? second : first;
}

// ZIP64 sizes in the local header (all ones, the real values in a ZIP64 extra record) or in the
// central directory: 32-bit reading would decode the wrong amount of data.
bool UsesZip64(const uint8_t* header, int32_t localHeaderOffset, const EntryInfo* info) {
  if (Get32(header + 18) == kZip64Mark32 || Get32(header + 22) == kZip64Mark32) return true;
  if (info && info->hasCentral && (info->compressedSize == kZip64Mark32 || info->uncompressedSize == kZip64Mark32))
    return true;
  const uint64_t extraStart = static_cast<uint64_t>(localHeaderOffset) + kLocalHeaderSize + Get16(header + 26);
  return ExtraFieldHasZip64(g_extract.archiveFile, extraStart, Get16(header + 28));
}

// How many bytes the entry may decode to: the size its local header declares, or, when the header
// leaves it to a data descriptor, the central directory's. Unknown (no cap) only for a deferred
// size without a directory to ask.
uint64_t DeclaredOutputLimit(const EntryInfo* info) {
  const ExtractState& s = State();
  if (s.uncompressedSize != kDeferredSizeMarker) return static_cast<uint32_t>(s.uncompressedSize);
  if (info && info->hasCentral) return info->uncompressedSize;
  return UINT64_MAX;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

}  // namespace

bool IsSupportedMethod(uint32_t method) { return method < 16 && ((kSupportedMethods >> method) & 1u) != 0; }

void SetFileDosTime(os::FileHandle file, uint32_t dosDateTime) {
  const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFFu;
  os::LocalTime t;
  t.year = 1980 + static_cast<int>(date >> 9);
  t.month = static_cast<int>((date >> 5) & 0x0F);
  t.day = static_cast<int>(date & 0x1F);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 0x3F);
  t.second = 2 * static_cast<int>(time & 0x1F);
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 59)
    return;
  os::SetLastWriteTime(file, t);
}

ExtractResult ExtractEntry(const char* archivePath, const char* targetPath, uint16_t attributes,
                           int32_t localHeaderOffset, os::Window notifyWindow, int16_t notifyCommand,
                           const EntryInfo* info) {
  ExtractState& s = State();
  const bool testOnly = info && info->testOnly;

  // A refused call must leave the running extraction alone, its abort request included.
  if (s.busy) {
    if (!BusyIsStale()) return kExtractRefused;
    s.busy = false;
  }
  s.abortRequested = false;
  s.bytesWritten = 0;
  s.outputOverrun = false;
  s.busy = true;
  s.discardOutput = testOnly;
  s.progressSize = 0;
  s.outputFile = os::kNoFile;
  s.window = static_cast<uint8_t*>(calloc(kWindowSize, 1));
  if (!s.window) {
    GiveUp(kExtractWriteError);
    RaiseFatal("EOutOfMemory", "Out of memory");
  }

  uint32_t error = 0;
  s.archiveFile = os::OpenFile(archivePath, os::OpenMode::ReadShared, &error);
  if (s.archiveFile == os::kNoFile) return GiveUp(kExtractReadError);
  if (localHeaderOffset < 0 || !os::SeekFile(s.archiveFile, static_cast<uint64_t>(localHeaderOffset)))
    return GiveUp(kExtractBadData);
  uint8_t header[kLocalHeaderSize];
  uint32_t got = 0;
  if (!os::ReadFile(s.archiveFile, header, kLocalHeaderSize, &got) || got < kLocalHeaderSize ||
      !HasSignature(header, 0x03, 0x04))
    return GiveUp(kExtractBadData);

  const uint64_t dataStart =
      static_cast<uint64_t>(localHeaderOffset) + kLocalHeaderSize + Get16(header + 26) + Get16(header + 28);
  const uint32_t dosDateTime = Get32(header + 10);
  const uint32_t method = Get16(header + 8);
  s.entryFlags = Get16(header + 6);
  uint32_t expectedCrc = Get32(header + 14);
  s.compressedSize = static_cast<int32_t>(Get32(header + 18));
  s.uncompressedSize = static_cast<int32_t>(Get32(header + 22));

  bool crcFromDescriptor = (s.entryFlags & kFlagDataDescriptor) != 0;
  if (crcFromDescriptor && method != kDeflated && info && info->hasCentral) {
    // Only Deflated data marks its own end. For every other method a header that leaves the
    // sizes to the descriptor gives no length to decode, so the central directory's sizes and
    // CRC stand in; they are also what the descriptor, with or without its signature, repeats.
    s.compressedSize = static_cast<int32_t>(info->compressedSize);
    s.uncompressedSize = static_cast<int32_t>(info->uncompressedSize);
    expectedCrc = info->crc32;
    crcFromDescriptor = false;
  } else if (crcFromDescriptor && method != 0 && s.compressedSize == 0) {
    // The method's own end of stream ends the entry; the descriptor supplies the CRC.
    s.compressedSize = kDeferredSizeMarker;
    s.uncompressedSize = kDeferredSizeMarker;
    expectedCrc = 0;
    // Measured against the marker, the percentage would stay 0 and the abort key would never be
    // polled. The central directory's size only paces the progress: the data's own end still
    // ends the entry, and the end-of-data rule still counts against the marker.
    if (info && info->hasCentral && info->compressedSize <= static_cast<uint32_t>(INT32_MAX))
      s.progressSize = static_cast<int32_t>(info->compressedSize);
  }

  if (!IsSupportedMethod(method)) return GiveUp(kExtractUnsupported);
  if (s.entryFlags & kFlagEncrypted) return GiveUp(kExtractEncrypted);
  if (UsesZip64(header, localHeaderOffset, info)) return GiveUp(kExtractUnsupported);
  s.outputLimit = DeclaredOutputLimit(info);

  s.bytesRead = 0;
  if (!os::SeekFile(s.archiveFile, dataStart)) return GiveUp(kExtractReadError);

  Text target(targetPath);
  if ((attributes & os::kAttrDirectory) && !target.empty() && target.back() != '\\') target += '\\';
  if (!testOnly) {
    // A longer path would have to be cut, and a cut name could overwrite a different file.
    if (target.size() > kMaxTargetPath) return GiveUp(kExtractWriteError);
    bool directoryEntry = false;
    const uint32_t createError = CreateOutput(target, &directoryEntry);
    if (directoryEntry) return GiveUp(kExtractOk);
    if (createError != 0) return GiveUp(kExtractWriteError);
  } else if (target.back() == '\\') {
    return GiveUp(kExtractOk);
  }

  s.inputExhausted = false;
  s.notifyWindow = notifyWindow;
  s.notifyCommand = notifyCommand;
  PumpMessages();
  s.lastPercent = 0;
  if (notifyWindow) os::SendProgressNotification(notifyWindow, notifyCommand, &s.lastPercent);
  s.crc = 0xFFFFFFFFu;
  ResetInput();

  ExtractResult r = RunMethod(method);
  // More data than the headers declare: the data is not what they describe, like a CRC that
  // differs, and confined to this entry.
  if (s.outputOverrun) r = kExtractCrcError;
  if (r == kExtractOk && crcFromDescriptor) expectedCrc = ReadDescriptorCrc(method, info);
  s.crc = ~s.crc;

  os::CloseFile(s.archiveFile);
  s.archiveFile = os::kNoFile;
  const os::FileHandle output = s.outputFile;
  s.outputFile = os::kNoFile;
  if (!testOnly) {
    SetFileDosTime(output, dosDateTime);
    os::CloseFile(output);
  }

  if (r != kExtractOk) {
    // A partial file must never stay behind; if it cannot go, nothing sensible is left to do.
    if (!testOnly && !os::DeleteFile(target.c_str())) {
      const uint32_t deleteError = os::LastError();
      GiveUp(r);
      RaiseInOutError(deleteError);
    }
  } else if (expectedCrc != s.crc) {
    if (!testOnly) os::DeleteFile(target.c_str());
    r = kExtractCrcError;
  } else {
    s.lastPercent = 100;
    if (notifyWindow) os::SendProgressNotification(notifyWindow, notifyCommand, &s.lastPercent);
    if (s.lastPercent == 0xFFFF) {
      if (!testOnly) os::DeleteFile(target.c_str());
      r = kExtractAborted;
    } else if (!testOnly) {
      os::SetFileAttributes(target.c_str(), attributes);
    }
  }
  return GiveUp(r);
}

}  // namespace morvik
