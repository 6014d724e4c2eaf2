// The one extraction state of the process and the input/bit/output layer every method uses.
//
// Contract for a decompressor (the entry extractor has prepared everything below):
//  1. ArchiveFile is positioned at the entry's first data byte, OutputFile is created, Window is
//     allocated and zeroed, CompressedSize/UncompressedSize/EntryFlags are set, BytesRead = 0,
//     InputExhausted = AbortRequested = false, Crc = 0xFFFFFFFF, LastPercent = 0.
//  2. Call ResetInput first, then read only through NeedBits/DropBits or ReadInputByte (whole
//     bytes, only before any bit is read); never touch ArchiveFile directly.
//  3. Write only by filling Window from its first byte and calling FlushWindow(n), at the latest
//     when the window is full and once at the end. The CRC covers exactly the flushed bytes.
//  4. Stop early on AbortRequested (return 5) or InputExhausted as the method's rules say.
//  5. NeedBits never fetches a byte before it is needed, so the input behind the last consumed
//     bit is BitBuffer followed by the unread input: a data descriptor can be read from there.
#pragma once

#include <stdint.h>

#include "os/file.h"
#include "os/ui.h"

namespace morvik {

constexpr uint32_t kWindowSize = 0x8000;
constexpr uint32_t kInputBufferSize = 2048;
constexpr uint32_t kInputBufferSlack = 8;

// Results of one entry's extraction, also returned by every method.
enum ExtractResultCode : int {
  kExtractRefused = -1,  // another extraction is in progress
  kExtractOk = 0,
  kExtractCrcError = 1,
  kExtractWriteError = 2,  // output not creatable or not writable
  kExtractReadError = 3,   // archive unreadable or input exhausted
  kExtractBadData = 4,     // bad local header or damaged data
  kExtractAborted = 5,
  kExtractUnsupported = 6,
  kExtractEncrypted = 7,
};
using ExtractResult = int;

// The input buffer lives beside the state, not in it: the state starts with non-zero values
// (no open files), which puts it in the stub's data section, where 2 KiB of zeros would be
// stored in the file.
extern uint8_t g_inputBuffer[kInputBufferSize + kInputBufferSlack];

struct TExtractState {
  os::FileHandle ArchiveFile = os::kNoFile;
  os::FileHandle OutputFile = os::kNoFile;
  uint8_t* Window = nullptr;  // kWindowSize bytes while an entry is extracted
  uint16_t WindowPos = 0;     // fill position used by Inflate
  // Refills fill kInputBufferSize bytes; the slack behind them lets a decoder load a whole word
  // at the buffer's end (the bytes it reads there are never used).
  uint8_t (&InputBuffer)[kInputBufferSize + kInputBufferSlack] = g_inputBuffer;
  int16_t InputPos = 0;
  int32_t InputLast = -1;  // index of the last valid byte; -1: empty
  uint32_t BitBuffer = 0;  // next stream bit is bit 0
  uint8_t BitCount = 0;
  int32_t CompressedSize = 0;
  int32_t BytesRead = 0;
  int32_t UncompressedSize = 0;
  // When not 0, the size progress counts against in place of CompressedSize: the central
  // directory's size of an entry whose local header defers its sizes (CompressedSize then holds
  // the deferred marker, against which the percentage would never leave 0).
  int32_t ProgressSize = 0;
  uint16_t EntryFlags = 0;
  uint32_t Crc = 0;
  uint16_t LastPercent = 0;
  bool AbortRequested = false;
  bool InputExhausted = false;
  os::Window NotifyWindow = nullptr;
  int16_t NotifyCommand = 0;
  bool Busy = false;
  uint32_t LastPumpTick = 0;
  bool DiscardOutput = false;  // testing an archive: flushed bytes only feed the CRC
  // The entry's declared size caps its output: a stream that decodes to more is damaged or made
  // to fill the disk. FlushWindow refuses the block that would pass the cap and sets the flag.
  uint64_t BytesWritten = 0;
  uint64_t OutputLimit = UINT64_MAX;
  bool OutputOverrun = false;
};

// The single state of the process.
extern TExtractState g_extract;

// BitMask[n] = 2^n - 1 for n = 0..16.
extern const uint16_t BitMask[17];

void ResetInput();
// Refills InputBuffer (end-of-data rule, pump, progress, read). Called only when it is empty.
void FillInputBuffer();
// A refill for a caller that takes all its bytes at once (a stored block, with no bits held and
// InputBuffer used up): the 2048 bytes go straight to `to` and count as taken (InputPos is past
// InputLast). Everything else is as in FillInputBuffer. False when the refill went to InputBuffer
// as usual instead (`to` null, an abort requested in it, the end of data, a short read);
// `previous` (or null): where the last straight refill put its bytes, which InputBuffer then
// gets first.
bool FillInputStraight(uint8_t* to, const uint8_t* previous);
void PumpMessages();
void ReportProgress();
// Writes Window[0..n-1] and runs the CRC over it; true when all n bytes were written.
bool FlushWindow(uint32_t n);
void UpdateCrc32(const uint8_t* bytes, uint32_t length);
// Method 0.
ExtractResult CopyStored();

inline uint8_t ReadInputByte() {
  TExtractState& s = g_extract;
  if (s.InputPos > s.InputLast) FillInputBuffer();
  return s.InputBuffer[s.InputPos++];
}

inline void NeedBits(unsigned n) {
  TExtractState& s = g_extract;
  while (s.BitCount < n) {
    s.BitBuffer |= static_cast<uint32_t>(ReadInputByte()) << s.BitCount;
    s.BitCount = static_cast<uint8_t>(s.BitCount + 8);
  }
}

inline void DropBits(unsigned n) {
  TExtractState& s = g_extract;
  s.BitBuffer >>= n;
  s.BitCount = static_cast<uint8_t>(s.BitCount - n);
}

}  // namespace morvik
