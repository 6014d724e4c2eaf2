#include "zip/extract_entry.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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
constexpr uint32_t kStaleBusyMs = 30000;
constexpr uint32_t kDeflated = 8;
constexpr uint32_t kDescriptorSignature = 0x08074B50;  // "PK" 7 8
constexpr int64_t kDescriptorLength = 16;              // signature, CRC and both sizes

bool BusyIsStale(const ExtractState& s) {
  if (s.lastPumpTick == 0) return false;
  // The distance as the counts stand (not modulo 2^32): a count that wrapped is stale too.
  const uint32_t now = os::TickCount();
  const uint32_t diff = now > s.lastPumpTick ? now - s.lastPumpTick : s.lastPumpTick - now;
  return diff > kStaleBusyMs;
}

// The archive a run of ExtractEntry calls keeps open (HoldArchive), opened at its first entry,
// and the window those calls share.
const char* g_heldPath = nullptr;
os::FileHandle g_heldFile = os::kNoFile;
uint8_t* g_heldWindow = nullptr;
// How many of the held window's first bytes the entries since it was last zeroed may have written:
// every byte from there on is still zero. The i686 stub, which pays for every byte of code, zeroes
// the whole window instead.
#if defined(MORVIK_WIN32) && defined(__i386__)
constexpr bool kTrackWindowWrites = false;
#else
constexpr bool kTrackWindowWrites = true;
#endif
uint32_t g_heldWindowWritten = 0;

bool IsHeldArchive(const char* archivePath) { return g_heldPath && strcmp(g_heldPath, archivePath) == 0; }

// The window for the entry: the held one when there is one, as the previous entry left it
// (DecodeEntry zeroes it for the methods that read it before writing it), else a zeroed one.
uint8_t* AcquireWindow(bool held) {
  if (held && g_heldWindow) return g_heldWindow;
  uint8_t* window = static_cast<uint8_t*>(calloc(kInflateWindowSize, 1));
  if (held) {
    g_heldWindow = window;
    if (kTrackWindowWrites) g_heldWindowWritten = 0;
  }
  return window;
}

// Closes the archive also when it is held: before a target is deleted, which could be the
// archive itself. The next entry opens it again.
void CloseArchive() {
  ExtractState& s = State();
  if (s.archiveFile == os::kNoFile) return;
  os::CloseFile(s.archiveFile);
  if (s.archiveFile == g_heldFile) g_heldFile = os::kNoFile;
  s.archiveFile = os::kNoFile;
}

// Releases everything acquired before the output file exists (a held archive and window stay for
// the next entry) and ends the call with `r`.
ExtractResult GiveUp(ExtractResult r) {
  ExtractState& s = State();
  if (s.window != g_heldWindow) free(s.window);
  s.window = nullptr;
  if (s.archiveFile != g_heldFile) CloseArchive();
  s.archiveFile = os::kNoFile;
  DropReadAhead();
  s.discardOutput = false;
  s.outputLimit = UINT64_MAX;
  s.progressSize = 0;
  s.busy = false;
  return r;
}

// A POSIX system resolves a path one component at a time from where it starts, entering each as
// the walk below does (".." and symbolic links included), so making the deepest folder by its
// whole path and entering it ends where the walk ends, in two calls instead of one or two per
// component. Windows resolves a whole path otherwise (".." is taken lexically, traverse checks
// are skipped for the folders on the way): the stub walks.
#if defined(MORVIK_WIN32)
constexpr bool kFolderInOneStep = false;
#else
constexpr bool kFolderInOneStep = true;
#endif

// The folders in front of `lastSlash` made and entered by their whole path, when that surely
// ends where the walk would: no drive and no empty component (which stops the walk) in front of
// it. True when the deepest one was entered; otherwise the walk runs, and finds nothing changed
// but a last folder that could be made and not entered, which it cannot enter either.
bool EnterFoldersInOneStep(char* buffer, char* lastSlash) {
  if (!kFolderInOneStep || !lastSlash || lastSlash == buffer || buffer[1] == ':') return false;
  for (const char* p = buffer + 1; p <= lastSlash; ++p)
    if (p[0] == '\\' && p[-1] == '\\') return false;
  *lastSlash = '\0';
  os::CreateDirectory(buffer);
  const bool entered = os::SetCurrentDirectory(buffer);
  *lastSlash = '\\';
  return entered;
}

// Creates the folders of `path` one at a time by entering each from the current directory (and
// the drive's root first when the path starts with a drive, the current drive's root when it
// starts with "\"). Components up to the one where the last component begins are made; an empty
// one or one that can be neither entered nor created stops the walk. Leaves the current directory
// in the deepest folder entered.
void CreateFolders(const Text& path) {
  // Each component is cut out in place, in a copy of the path (no longer than kMaxTargetPath).
  char buffer[kMaxTargetPath + 1];
  memcpy(buffer, path.c_str(), path.size() + 1);
  char* lastSlash = strrchr(buffer, '\\');
  if (EnterFoldersInOneStep(buffer, lastSlash)) return;
  const char* lastStart = lastSlash ? lastSlash + 1 : buffer;
  char* begin = buffer;
  bool first = true;
  while (begin < lastStart) {
    char* end = strchr(begin, '\\');  // there is one: the last component starts behind it
    *end = '\0';
    if (first && end - begin >= 2 && begin[1] == ':') {
      const char root[] = {begin[0], ':', '\\', '\0'};
      os::SetCurrentDirectory(root);
    } else if (first && end == begin) {
      os::SetCurrentDirectory("\\");
    } else {
      if (end == begin) return;
      if (!os::SetCurrentDirectory(begin)) {
        os::CreateDirectory(begin);
        if (!os::SetCurrentDirectory(begin)) return;
      }
    }
    first = false;
    begin = end + 1;
  }
}

// Creates the output file, making missing folders on the way, and with `replaceProtected` over a
// file whose attributes forbid it (the look at the file is made only when the system refuses, so
// the usual new file costs no more than its creation). A directory entry (path ending in "\")
// stops after the folders with *directoryEntry set. Returns the system's error, 0 when the file
// was created.
uint32_t CreateOutput(ExtractState& s, const Text& path, bool replaceProtected, bool* directoryEntry) {
  uint32_t error = 0;
  const bool endsInSlash = path.back() == '\\';
  *directoryEntry = false;
  s.outputFile = endsInSlash ? os::kNoFile : os::OpenFile(path.c_str(), os::OpenMode::CreateReadWrite, &error);
  if (endsInSlash || error == os::kErrorPathNotFound) {
    CreateFolders(path);
    if (endsInSlash) {
      *directoryEntry = true;
      return 0;
    }
    s.outputFile = os::OpenFile(path.c_str(), os::OpenMode::CreateReadWrite, &error);
  }
  if (error == os::kErrorAccessDenied && replaceProtected && IsExistingFile(path.c_str())) {
    os::SetFileAttributes(path.c_str(), os::kAttrArchive);
    s.outputFile = os::OpenFile(path.c_str(), os::OpenMode::CreateReadWrite, &error);
  }
  return s.outputFile == os::kNoFile && error == 0 ? os::kErrorAccessDenied : error;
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
  const uint32_t low = TakeBits(16);
  return low + TakeBits(16) * 65536u;
}

// Reads the CRC of the data descriptor behind the compressed data; its sizes are not needed.
// The descriptor's signature is optional and several writers leave it out: when the first word
// is the signature the CRC follows it, otherwise the first word is the CRC. Should the two
// readings disagree (a CRC that equals the signature's value), the one that matches the data
// just decoded, and the central directory when the caller knows it, is the descriptor's CRC.
uint32_t ReadDescriptorCrc(ExtractState& s, uint32_t method, const EntryInfo* info) {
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

// A local header in the bytes read with it, valid until the decoding reads on; the method and
// time are kept for after it.
struct LocalHeader {
  const uint8_t* bytes = nullptr;  // from the header's first byte on
  uint32_t bytesRead = 0;
  uint32_t method = 0;
  uint32_t dosDateTime = 0;
  uint16_t Flags() const { return Get16(bytes + 6); }
  uint32_t Crc32() const { return Get32(bytes + 14); }
  uint32_t CompressedSize() const { return Get32(bytes + 18); }  // as the header states them
  uint32_t UncompressedSize() const { return Get32(bytes + 22); }
  uint32_t ExtraAt() const { return kLocalHeaderSize + Get16(bytes + 26); }
  uint16_t ExtraLength() const { return Get16(bytes + 28); }
};

// For most entries one read brings the local header, its name and extra field (seldom longer than
// the guess here) and the data with a descriptor behind it, sized as the central directory says.
// The input takes the data in whole refills, up to the one the end-of-data rule stops behind: the
// read brings all of them, or the last would need a read of its own.
uint32_t PrimeLength(const EntryInfo* info) {
  constexpr uint32_t kNameAndExtraGuess = 512;
  const uint64_t data = info && info->hasCentral
                            ? (uint64_t{info->compressedSize} + kDescriptorLength + 3 + kInputBufferSize - 1) /
                                  kInputBufferSize * kInputBufferSize
                            : kInputBufferSize;
  const uint64_t n = kLocalHeaderSize + kNameAndExtraGuess + data;
  return n > kWindowSize ? kWindowSize : static_cast<uint32_t>(n);
}

ExtractResult ReadLocalHeader(const ExtractState& s, int32_t localHeaderOffset, const EntryInfo* info, LocalHeader* h) {
  if (localHeaderOffset < 0 || !os::SeekFile(s.archiveFile, static_cast<uint64_t>(localHeaderOffset)))
    return kExtractBadData;
  const uint8_t* b = PrimeInput(kPrimedReads ? PrimeLength(info) : kLocalHeaderSize, &h->bytesRead);
  if (h->bytesRead < kLocalHeaderSize || !HasSignature(b, 0x03, 0x04)) return kExtractBadData;
  h->bytes = b;
  h->method = Get16(b + 8);
  h->dosDateTime = Get32(b + 10);
  return kExtractOk;
}

// Where the entry's sizes and CRC come from.
struct EntryChecks {
  uint32_t expectedCrc = 0;
  bool crcFromDescriptor = false;  // the data descriptor behind the data holds the CRC
};

// Sets the sizes the input and output are measured by (and the flags) and says where the CRC to
// check comes from: the local header, the central directory or the data descriptor.
EntryChecks SizesAndCrcSource(ExtractState& s, const LocalHeader& h, const EntryInfo* info) {
  EntryChecks c;
  s.entryFlags = h.Flags();
  c.expectedCrc = h.Crc32();
  s.compressedSize = static_cast<int32_t>(h.CompressedSize());
  s.uncompressedSize = static_cast<int32_t>(h.UncompressedSize());
  c.crcFromDescriptor = (s.entryFlags & kFlagDataDescriptor) != 0;
  if (c.crcFromDescriptor && h.method != kDeflated && info && info->hasCentral) {
    // Only Deflated data marks its own end. For every other method a header that leaves the
    // sizes to the descriptor gives no length to decode, so the central directory's sizes and
    // CRC stand in; they are also what the descriptor, with or without its signature, repeats.
    s.compressedSize = static_cast<int32_t>(info->compressedSize);
    s.uncompressedSize = static_cast<int32_t>(info->uncompressedSize);
    c.expectedCrc = info->crc32;
    c.crcFromDescriptor = false;
  } else if (c.crcFromDescriptor && h.method != 0 && s.compressedSize == 0) {
    // The method's own end of stream ends the entry; the descriptor supplies the CRC.
    s.compressedSize = kDeferredSizeMarker;
    s.uncompressedSize = kDeferredSizeMarker;
    c.expectedCrc = 0;
    // Measured against the marker, the percentage would stay 0 and the abort key would never be
    // polled. The central directory's size only paces the progress: the data's own end still
    // ends the entry, and the end-of-data rule still counts against the marker.
    if (info && info->hasCentral && info->compressedSize <= static_cast<uint32_t>(INT32_MAX))
      s.progressSize = static_cast<int32_t>(info->compressedSize);
  }
  return c;
}

// ZIP64 sizes in the local header (all ones, the real values in a ZIP64 extra record) or in the
// central directory: 32-bit reading would decode the wrong amount of data.
bool UsesZip64(const ExtractState& s, const LocalHeader& h, int32_t localHeaderOffset, const EntryInfo* info) {
  if (h.CompressedSize() == kZip64Mark32 || h.UncompressedSize() == kZip64Mark32) return true;
  if (info && info->hasCentral && (info->compressedSize == kZip64Mark32 || info->uncompressedSize == kZip64Mark32))
    return true;
  const uint32_t extraAt = h.ExtraAt();
  if (kPrimedReads && extraAt + h.ExtraLength() <= h.bytesRead)
    return ExtraFieldHasZip64(h.bytes + extraAt, h.ExtraLength());
  return ExtraFieldHasZip64(s.archiveFile, static_cast<uint64_t>(localHeaderOffset) + extraAt, h.ExtraLength());
}

// The input starts at the entry's first data byte: in the bytes read with the header, or where
// the file is moved to when they do not reach it.
bool StartInputAtData(const ExtractState& s, const LocalHeader& h, int32_t localHeaderOffset) {
  const uint32_t dataAt = h.ExtraAt() + h.ExtraLength();
  if (kPrimedReads && dataAt <= h.bytesRead) {
    StartPrimedInput(dataAt);
    return true;
  }
  DropReadAhead();
  return os::SeekFile(s.archiveFile, static_cast<uint64_t>(localHeaderOffset) + dataAt);
}

// How many bytes the entry may decode to: the size its local header declares, or, when the header
// leaves it to a data descriptor, the central directory's. Unknown (no cap) only for a deferred
// size without a directory to ask.
uint64_t DeclaredOutputLimit(const ExtractState& s, const EntryInfo* info) {
  if (s.uncompressedSize != kDeferredSizeMarker) return static_cast<uint32_t>(s.uncompressedSize);
  if (info && info->hasCentral) return info->uncompressedSize;
  return UINT64_MAX;
}

// What decoding the entry gave, and the CRC its data must have.
struct EntryDecoding {
  ExtractResult result;
  uint32_t expectedCrc;
};

// How far from its first byte an entry decoded by `method` may have written the window. A stored
// copy reads each piece of the data into the window's first bytes, never more than the data's size.
// Inflate writes each byte at its output position, from the first byte up to the window's end,
// where it flushes the full window and starts again: until then, it has written nothing from
// kDeflatedWritesAhead bytes past windowPos on (what its match copies write past a match's end),
// and it has flushed at most the bytes up to windowPos. Any other method may have used the whole
// window it knows, kWindowSize bytes.
uint32_t WindowWrittenBy(const ExtractState& s, uint32_t method, int32_t storedSize) {
  if (method == 0) return storedSize <= 0 ? 0 : storedSize < int32_t{kWindowSize} ? storedSize : kWindowSize;
  if (method != kDeflated) return kWindowSize;
  if (s.bytesWritten > s.windowPos) return kInflateWindowSize;
  const uint32_t reached = s.windowPos + kDeflatedWritesAhead;
  return reached < kInflateWindowSize ? reached : kInflateWindowSize;
}

EntryDecoding DecodeEntry(ExtractState& s, uint32_t method, const EntryChecks& checks, const EntryInfo* info,
                          os::Window notifyWindow, int16_t notifyCommand) {
  s.inputExhausted = false;
  s.notifyWindow = notifyWindow;
  s.notifyCommand = notifyCommand;
  PumpMessages();
  s.lastPercent = 0;
  if (notifyWindow) os::SendProgressNotification(notifyWindow, notifyCommand, &s.lastPercent);
  s.crc = 0xFFFFFFFFu;
  ResetInput();
  // Every method but Stored reads the window before writing it (a match reaching before the
  // data's first byte finds zeros): a reused window starts zeroed for them, as far as the entries
  // before wrote it. Stored entries and folders, which never reach here, skip it.
  if (method != 0 && s.window == g_heldWindow) {
    memset(s.window, 0, kTrackWindowWrites ? g_heldWindowWritten : kInflateWindowSize);
    if (kTrackWindowWrites) g_heldWindowWritten = 0;
  }
  const int32_t storedSize = s.compressedSize;

  EntryDecoding d{RunMethod(method), checks.expectedCrc};
  if (kTrackWindowWrites && s.window == g_heldWindow) {
    const uint32_t written = WindowWrittenBy(s, method, storedSize);
    if (written > g_heldWindowWritten) g_heldWindowWritten = written;
  }
  // More data than the headers declare: the data is not what they describe, like a CRC that
  // differs, and confined to this entry.
  if (s.outputOverrun) d.result = kExtractCrcError;
  if (d.result == kExtractOk && checks.crcFromDescriptor) d.expectedCrc = ReadDescriptorCrc(s, method, info);
  s.crc = ~s.crc;
  return d;
}

// Deletes the target; the archive is closed first (a held one too), as the target may be it.
bool DeleteTarget(const Text& target) {
  CloseArchive();
  return os::DeleteFile(target.c_str());
}

// Closes the output with its time and keeps it when its data is sound, with its attributes;
// otherwise no file stays behind. The entry's final result.
ExtractResult FinishEntry(ExtractState& s, const EntryDecoding& decoded, const Text& target, uint16_t attributes,
                          uint32_t dosDateTime, os::Window notifyWindow, int16_t notifyCommand, bool testOnly) {
  ExtractResult r = decoded.result;
  const os::FileHandle output = s.outputFile;
  s.outputFile = os::kNoFile;
  if (!testOnly) {
    SetFileDosTime(output, dosDateTime);
    os::CloseFile(output);
  }

  if (r != kExtractOk) {
    // A partial file must never stay behind; if it cannot go, nothing sensible is left to do.
    if (!testOnly && !DeleteTarget(target)) {
      const uint32_t deleteError = os::LastError();
      GiveUp(r);
      RaiseInOutError(deleteError);
    }
  } else if (decoded.expectedCrc != s.crc) {
    if (!testOnly) DeleteTarget(target);
    r = kExtractCrcError;
  } else {
    s.lastPercent = 100;
    if (notifyWindow) os::SendProgressNotification(notifyWindow, notifyCommand, &s.lastPercent);
    if (s.lastPercent == 0xFFFF) {
      if (!testOnly) DeleteTarget(target);
      r = kExtractAborted;
    } else if (!testOnly) {
      os::SetFileAttributes(target.c_str(), attributes);
    }
  }
  return r;
}

}  // namespace

void HoldArchive(const char* archivePath) {
  ReleaseHeldArchive();
  g_heldPath = archivePath;
}

void ReleaseHeldArchive() {
  g_extract.archiveFile = g_heldFile;
  CloseArchive();
  free(g_heldWindow);
  g_heldWindow = nullptr;
  if (kTrackWindowWrites) g_heldWindowWritten = 0;
  g_heldPath = nullptr;
}

bool IsExistingFile(const char* path) {
  const uint32_t a = os::GetFileAttributes(path);
  return a != os::kInvalidAttributes && (a & os::kAttrDirectory) == 0;
}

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
  // The system refuses parts that form no valid time (day 0, February 30, hour 24, second 60),
  // and the file's time stays as it is.
  os::SetLastWriteTime(file, t);
}

ExtractResult ExtractEntry(const char* archivePath, const char* targetPath, uint16_t attributes,
                           int32_t localHeaderOffset, os::Window notifyWindow, int16_t notifyCommand,
                           const EntryInfo* info) {
  ExtractState& s = State();
  const bool testOnly = info && info->testOnly;

  // A refused call must leave the running extraction alone, its abort request included.
  if (s.busy) {
    if (!BusyIsStale(s)) return kExtractRefused;
    s.busy = false;
  }
  s.abortRequested = false;
  s.bytesWritten = 0;
  s.outputOverrun = false;
  s.busy = true;
  s.discardOutput = testOnly;
  s.progressSize = 0;
  s.outputFile = os::kNoFile;
  const bool held = IsHeldArchive(archivePath);
  s.window = AcquireWindow(held);
  if (!s.window) {
    GiveUp(kExtractWriteError);
    RaiseFatal("EOutOfMemory", "Out of memory");
  }
  s.archiveFile = held ? g_heldFile : os::kNoFile;
  if (s.archiveFile == os::kNoFile) {
    uint32_t error = 0;
    s.archiveFile = os::OpenFile(archivePath, os::OpenMode::ReadShared, &error);
    if (s.archiveFile == os::kNoFile) return GiveUp(kExtractReadError);
    if (held) g_heldFile = s.archiveFile;
  }

  LocalHeader local;
  const ExtractResult headerResult = ReadLocalHeader(s, localHeaderOffset, info, &local);
  if (headerResult != kExtractOk) return GiveUp(headerResult);
  const EntryChecks checks = SizesAndCrcSource(s, local, info);
  if (!IsSupportedMethod(local.method)) return GiveUp(kExtractUnsupported);
  if (s.entryFlags & kFlagEncrypted) return GiveUp(kExtractEncrypted);
  if (UsesZip64(s, local, localHeaderOffset, info)) return GiveUp(kExtractUnsupported);
  s.outputLimit = DeclaredOutputLimit(s, info);
  s.bytesRead = 0;
  if (!StartInputAtData(s, local, localHeaderOffset)) return GiveUp(kExtractReadError);

  Text target(targetPath);
  if ((attributes & os::kAttrDirectory) && !target.empty() && target.back() != '\\') target += '\\';
  if (!testOnly) {
    // A longer path would have to be cut, and a cut name could overwrite a different file.
    if (target.size() > kMaxTargetPath) return GiveUp(kExtractWriteError);
    bool directoryEntry = false;
    const uint32_t createError = CreateOutput(s, target, info && info->replaceProtected, &directoryEntry);
    if (directoryEntry) return GiveUp(kExtractOk);
    if (createError != 0) return GiveUp(kExtractWriteError);
  } else if (target.back() == '\\') {
    return GiveUp(kExtractOk);
  }

  const EntryDecoding decoded = DecodeEntry(s, local.method, checks, info, notifyWindow, notifyCommand);
  return GiveUp(FinishEntry(s, decoded, target, attributes, local.dosDateTime, notifyWindow, notifyCommand, testOnly));
}

}  // namespace morvik
