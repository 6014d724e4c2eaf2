#include "stream/extract_state.h"

#include <string.h>

#include "os/system.h"
#include "stream/crc32.h"

namespace morvik {

uint8_t g_inputBuffer[kInputBufferSize + kInputBufferSlack];
ExtractState g_extract;

namespace {

// Compressed input is read from the file in larger pieces and handed to inputBuffer 2048 bytes at
// a time: refills, their progress reports and the bytes they deliver stay exactly as with one
// read per refill, at a fraction of the system calls. Only this layer reads archiveFile between
// ResetInput calls (CopyStored takes what the read-ahead holds, then reads the file directly,
// never through the input buffer).
constexpr uint32_t kReadAheadSize = 32768;
struct ReadAheadState {
  uint32_t pos;
  uint32_t end;
  bool failed;     // the read behind end failed
  bool shortRead;  // ... gave fewer bytes than asked: the file ends at end
  // The read-ahead holds the bytes behind an entry's local header, read with the header itself:
  // ResetInput keeps them, and the refills take them first.
  bool primed;
  uint8_t bytes[kReadAheadSize];
};
ReadAheadState g_readAhead;

// The read-ahead as this file's functions reach it: through a register, as State() does for the
// state (one relocation per function instead of one per access on i686).
inline ReadAheadState& ReadAheadOf() { return ThroughRegister(&g_readAhead); }

// Reads into the read-ahead behind the `rest` bytes it still holds, which move to its front,
// until it holds `want` bytes or the file ends.
void ReadAhead(uint32_t rest, uint32_t want) {
  ReadAheadState& a = ReadAheadOf();
  if (kPrimedReads && rest != 0) memmove(a.bytes, a.bytes + a.pos, rest);
  uint32_t n = 0;
  a.failed = !os::ReadFile(State().archiveFile, a.bytes + rest, want - rest, &n);
  a.shortRead = n < want - rest;
  a.pos = 0;
  a.end = rest + n;
}

// Reads the next piece of the file when the read-ahead is used up: no further than whole refills
// could take before the end-of-data rule stops them. Primed bytes start at the local header, so
// they may leave part of a refill behind: that part is topped up, and every refill but one at the
// end of the file still gets 2048 bytes. It runs only short of the end of data (bytesRead <=
// compressedSize + 2, so compressedSize >= -2): the whole refills up to there, compressedSize + 3
// rounded up to a refill, fit 32 bits unsigned and lie above bytesRead.
void FetchReadAhead() {
  const ExtractState& s = State();
  const ReadAheadState& a = ReadAheadOf();
  const uint32_t rest = a.end - a.pos;
  if (a.failed || (rest != 0 && (!kPrimedReads || rest >= kInputBufferSize || a.shortRead))) return;
  const uint32_t wholeRefills =
      (static_cast<uint32_t>(s.compressedSize) + 3 + kInputBufferSize - 1) & ~(kInputBufferSize - 1);
  const uint32_t limit = wholeRefills - static_cast<uint32_t>(s.bytesRead);
  uint32_t want = kReadAheadSize;
  if (limit < want) want = limit > kInputBufferSize ? limit : kInputBufferSize;
  ReadAhead(kPrimedReads ? rest : 0, want);
}

// Up to `max` bytes of the read-ahead to `to`; the count taken.
uint32_t TakeReadAhead(uint8_t* to, uint32_t max) {
  ReadAheadState& a = ReadAheadOf();
  uint32_t n = a.end - a.pos;
  if (n > max) n = max;
  memcpy(to, a.bytes + a.pos, n);
  a.pos += n;
  return n;
}

// What one refill reads: up to 2048 bytes, fewer only at the end of the file. False for a read
// error, with the bytes before it delivered. `fetch`: false when the read-ahead was just fetched.
bool ReadInputBlock(uint8_t* buffer, uint32_t* got, bool fetch = true) {
  if (fetch) FetchReadAhead();
  const uint32_t n = TakeReadAhead(buffer, kInputBufferSize);
  *got = n;
  return n == kInputBufferSize || !ReadAheadOf().failed;
}

// End-of-data rule: once more than the entry's size plus two bytes has been taken, the stale
// buffer is served again as filler and the method learns of it through inputExhausted.
bool PastEndOfData() {
  const ExtractState& s = State();
  return s.bytesRead - 2 > s.compressedSize;  // bytesRead >= 0: no overflow either side
}

void ServeFiller() {
  ExtractState& s = State();
  s.inputExhausted = true;
  s.inputLast = kInputBufferSize - 1;
  s.inputPos = 0;
}

// The rest of a refill once the pump and progress have run: `got` bytes are in inputBuffer.
void CountRefill(bool ok, uint32_t got) {
  ExtractState& s = State();
  if (!ok || got == 0) {
    s.inputExhausted = true;
    got = kInputBufferSize;
  }
  // A method that keeps asking after a failed read must not push the count past 32 bits; the
  // end-of-data rule fires long before the count saturates.
  const int64_t total = static_cast<int64_t>(s.bytesRead) + got;
  s.bytesRead = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
  s.inputLast = static_cast<int32_t>(got) - 1;
  s.inputPos = 0;
}

}  // namespace

const uint16_t kBitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                               0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

void ResetInput() {
  ExtractState& s = State();
  s.inputPos = 0;
  s.inputLast = -1;
  s.windowPos = 0;
  s.bitCount = 0;
  s.bitBuffer = 0;
  if (!ReadAheadOf().primed) DropReadAhead();
}

const uint8_t* PrimeInput(uint32_t n, uint32_t* got) {
  ReadAhead(0, n < kReadAheadSize ? n : kReadAheadSize);
  ReadAheadState& a = ReadAheadOf();
  a.primed = true;
  *got = a.end;
  return a.bytes;
}

void StartPrimedInput(uint32_t skip) { ReadAheadOf().pos = skip; }

void DropReadAhead() {
  ReadAheadState& a = ReadAheadOf();
  a.pos = a.end = 0;
  a.failed = a.shortRead = a.primed = false;
}

void FillInputBuffer() {
  if (PastEndOfData()) {
    ServeFiller();
    return;
  }
  PumpMessages();
  ReportProgress();
  uint32_t got = 0;
  const bool ok = ReadInputBlock(State().inputBuffer, &got);
  CountRefill(ok, got);
}

bool FillInputStraight(uint8_t* to, const uint8_t* previous) {
  ExtractState& s = State();
  const bool past = PastEndOfData();
  if (!past) {
    PumpMessages();
    ReportProgress();
    FetchReadAhead();
    const ReadAheadState& a = ReadAheadOf();
    if (to && !s.abortRequested && a.end - a.pos >= kInputBufferSize) {
      TakeReadAhead(to, kInputBufferSize);
      CountRefill(true, kInputBufferSize);
      s.inputPos = kInputBufferSize;  // all of it taken
      return true;
    }
  }
  // A usual refill: inputBuffer first holds what it would hold had the refills before gone
  // through it, as the filler and the stale end behind a short read show that.
  if (previous) memcpy(s.inputBuffer, previous, kInputBufferSize);
  if (past) {
    ServeFiller();
    return false;
  }
  uint32_t got = 0;
  const bool ok = ReadInputBlock(s.inputBuffer, &got, false);
  CountRefill(ok, got);
  return false;
}

void PumpMessages() {
  ExtractState& s = State();
  s.lastPumpTick = os::TickCount();
  os::PumpMessages(s.notifyWindow);
}

void ReportProgress() {
  ExtractState& s = State();
  const int32_t size = s.progressSize != 0 ? s.progressSize : s.compressedSize;
  if (size == 0) return;
  uint16_t percent;
  if (s.bytesRead <= 1000000) {
    percent = static_cast<uint16_t>(s.bytesRead * 100 / size);
  } else {
    percent = static_cast<uint16_t>(static_cast<int64_t>(s.bytesRead * 100.0 / size));
  }
  if (percent > 100) percent = 100;
  if (percent == s.lastPercent) return;
  s.lastPercent = percent;
  if (s.notifyWindow) {
    uint16_t word = percent;
    os::SendProgressNotification(s.notifyWindow, s.notifyCommand, &word);
    s.abortRequested = word == 0xFFFF;
  } else if (s.notifyCommand != 0) {
    s.abortRequested = os::IsKeyDown(s.notifyCommand);
  }
}

void UpdateCrc32(const uint8_t* bytes, uint32_t length) {
  ExtractState& s = State();
  s.crc = Crc32Update(s.crc, bytes, length);
}

bool FlushWindow(uint32_t n) {
  ExtractState& s = State();
  uint32_t written = 0;
  if (n > kInflateWindowSize) n = kInflateWindowSize;
  if (s.bytesWritten + n > s.outputLimit) {
    s.outputOverrun = true;
    return false;
  }
  s.bytesWritten += n;
  const bool ok = n == 0 || s.discardOutput || (os::WriteFile(s.outputFile, s.window, n, &written) && written == n);
  UpdateCrc32(s.window, n);
  return ok;
}

ExtractResult CopyStored() {
  ExtractState& s = State();
  while (s.bytesRead < s.compressedSize && !s.abortRequested) {
    uint32_t n = static_cast<uint32_t>(s.compressedSize - s.bytesRead);
    if (n > kWindowSize) n = kWindowSize;
    // Bytes read with the local header come first, the rest straight from the file.
    const uint32_t ahead = kPrimedReads ? TakeReadAhead(s.window, n) : 0;
    uint32_t got = 0;
    if (ahead < n && (!os::ReadFile(s.archiveFile, s.window + ahead, n - ahead, &got) || got < n - ahead))
      return kExtractReadError;
    if (!FlushWindow(n)) return kExtractWriteError;
    s.bytesRead += static_cast<int32_t>(n);
    PumpMessages();
    ReportProgress();
  }
  return s.abortRequested ? kExtractAborted : kExtractOk;
}

}  // namespace morvik
