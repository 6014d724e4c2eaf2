// The one extraction state of the process and the input/bit/output layer every method uses.
//
// Contract for a decompressor (the entry extractor has prepared everything below):
//  1. archiveFile is positioned at the entry's first data byte (or behind primed bytes that hold
//     it, see PrimeInput), outputFile is created, window is allocated and zeroed,
//     compressedSize/uncompressedSize/entryFlags are set, bytesRead = 0,
//     inputExhausted = abortRequested = false, crc = 0xFFFFFFFF, lastPercent = 0.
//  2. Call ResetInput first, then read only through NeedBits/DropBits or ReadInputByte (whole
//     bytes, only before any bit is read); never touch archiveFile directly.
//  3. Write only by filling window from its first byte and calling FlushWindow(n), at the latest
//     when the window is full and once at the end. The CRC covers exactly the flushed bytes.
//  4. Stop early on abortRequested (return 5) or inputExhausted as the method's rules say.
//  5. NeedBits never fetches a byte before it is needed, so the input behind the last consumed
//     bit is bitBuffer followed by the unread input: a data descriptor can be read from there.
#pragma once

#include <stdint.h>

#include "os/file.h"
#include "os/ui.h"

namespace morvik {

// A local header is read with the bytes behind it, from which the input then starts (PrimeInput).
// The i686 stub pays for every byte: there the header is read on its own and the data from the
// file, as before (a run still keeps the archive open across its entries).
#if defined(MORVIK_WIN32) && defined(__i386__)
constexpr bool kPrimedReads = false;
#else
constexpr bool kPrimedReads = true;
#endif

constexpr uint32_t kWindowSize = 0x8000;
// Inflate's circular window. Where speed is measured it is twice what Deflate's distances reach,
// so the bytes just ahead of the output are always more than 32 KiB behind it: a match copy may
// write past its end there and leave what it wrote. 32-bit builds (the stub) keep 32 KiB, where
// those bytes are still history and a copy puts them back. The window is allocated at this size.
#if defined(__x86_64__)
constexpr uint32_t kInflateWindowSize = 2 * kWindowSize;
#else
constexpr uint32_t kInflateWindowSize = kWindowSize;
#endif
constexpr uint32_t kInputBufferSize = 2048;
constexpr uint32_t kInputBufferSlack = 8;

// Both sizes of a compressed entry whose local header leaves them to a data descriptor. Adding 2
// to it (the end-of-data rule) stays inside the signed 32-bit range.
constexpr int32_t kDeferredSizeMarker = 0x7FFFFF9B;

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
using ExtractResult = ExtractResultCode;

// The input buffer lives beside the state, not in it: the state starts with non-zero values
// (no open files), which puts it in the stub's data section, where 2 KiB of zeros would be
// stored in the file.
extern uint8_t g_inputBuffer[kInputBufferSize + kInputBufferSlack];

struct ExtractState {
  os::FileHandle archiveFile = os::kNoFile;
  os::FileHandle outputFile = os::kNoFile;
  uint8_t* window = nullptr;  // kInflateWindowSize bytes while an entry is extracted
  uint32_t windowPos = 0;     // fill position used by Inflate
  // Refills fill kInputBufferSize bytes; the slack behind them lets a decoder load a whole word
  // at the buffer's end (the bytes it reads there are never used).
  uint8_t (&inputBuffer)[kInputBufferSize + kInputBufferSlack] = g_inputBuffer;
  int16_t inputPos = 0;
  int32_t inputLast = -1;  // index of the last valid byte; -1: empty
  uint32_t bitBuffer = 0;  // next stream bit is bit 0
  uint8_t bitCount = 0;
  int32_t compressedSize = 0;
  int32_t bytesRead = 0;
  int32_t uncompressedSize = 0;
  // When not 0, the size progress counts against in place of compressedSize: the central
  // directory's size of an entry whose local header defers its sizes (compressedSize then holds
  // the deferred marker, against which the percentage would never leave 0).
  int32_t progressSize = 0;
  uint16_t entryFlags = 0;
  uint32_t crc = 0;
  uint16_t lastPercent = 0;
  bool abortRequested = false;
  bool inputExhausted = false;
  os::Window notifyWindow = nullptr;
  int16_t notifyCommand = 0;
  bool busy = false;
  uint32_t lastPumpTick = 0;
  bool discardOutput = false;  // testing an archive: flushed bytes only feed the CRC
  // The entry's declared size caps its output: a stream that decodes to more is damaged or made
  // to fill the disk. FlushWindow refuses the block that would pass the cap and sets the flag.
  uint64_t bytesWritten = 0;
  uint64_t outputLimit = UINT64_MAX;
  bool outputOverrun = false;
};

// The single state of the process.
extern ExtractState g_extract;

// A global as the engine's functions reach it (the state, the read-ahead). On i686 a field
// reached by its absolute address costs four bytes of address in the instruction and a
// relocation in the file; reached through a register holding the global's address it costs one.
// Hiding the address from the compiler makes it keep the address in a register (about 350 bytes
// of the stub's relocations).
template <typename T>
inline T& ThroughRegister(T* object) {
#if defined(__i386__)
  __asm__("" : "+r"(object));
#endif
  return *object;
}

inline ExtractState& State() { return ThroughRegister(&g_extract); }

// kBitMask[n] = 2^n - 1 for n = 0..16.
extern const uint16_t kBitMask[17];

// The low n (0..16) bits set. Looked up where speed is measured; 32-bit builds shift instead,
// which keeps the table (and a relocation per user) out of the stub's file (the host-i686 tests
// run this form).
inline uint32_t BitMask(unsigned n) {
#if defined(__i386__)
  return (1u << n) - 1;
#else
  return kBitMask[n];
#endif
}

// Empties the input buffer and the bit buffer; the read-ahead too unless it is primed.
void ResetInput();
// Reads up to n bytes (at most 32 KiB) from archiveFile's position into the read-ahead, for the
// caller to parse a local header from; *got: the count. The input later takes these bytes first,
// from StartPrimedInput's point on, and the file itself only behind them.
const uint8_t* PrimeInput(uint32_t n, uint32_t* got);
// The input starts `skip` bytes into the primed bytes (skip <= *got of PrimeInput).
void StartPrimedInput(uint32_t skip);
// Forgets the read-ahead, primed or not: for a file moved to another position.
void DropReadAhead();
// Refills inputBuffer (end-of-data rule, pump, progress, read). Called only when it is empty.
void FillInputBuffer();
// A refill for a caller that takes all its bytes at once (a stored block, with no bits held and
// inputBuffer used up): the 2048 bytes go straight to `to` and count as taken (inputPos is past
// inputLast). Everything else is as in FillInputBuffer. False when the refill went to inputBuffer
// as usual instead (`to` null, an abort requested in it, the end of data, a short read);
// `previous` (or null): where the last straight refill put its bytes, which inputBuffer then
// gets first.
bool FillInputStraight(uint8_t* to, const uint8_t* previous);
void PumpMessages();
void ReportProgress();
// Writes window[0..n-1] and runs the CRC over it; true when all n bytes were written.
bool FlushWindow(uint32_t n);
void UpdateCrc32(const uint8_t* bytes, uint32_t length);
// Method 0.
ExtractResult CopyStored();

inline uint8_t ReadInputByte() {
  ExtractState& s = State();
  if (s.inputPos > s.inputLast) FillInputBuffer();
  return s.inputBuffer[s.inputPos++];
}

inline void NeedBits(unsigned n) {
  ExtractState& s = State();
  while (s.bitCount < n) {
    s.bitBuffer |= static_cast<uint32_t>(ReadInputByte()) << s.bitCount;
    s.bitCount = static_cast<uint8_t>(s.bitCount + 8);
  }
}

inline void DropBits(unsigned n) {
  ExtractState& s = State();
  s.bitBuffer >>= n;
  s.bitCount = static_cast<uint8_t>(s.bitCount - n);
}

// n bits of the stream as a little-endian number.
inline unsigned TakeBits(unsigned n) {
  NeedBits(n);
  const unsigned value = State().bitBuffer & BitMask(n);
  DropBits(n);
  return value;
}

}  // namespace morvik
