#include "zip/extract_state.h"

#include <string.h>

#include "os/system.h"
#include "zip/crc32.h"

namespace morvik {

uint8_t g_inputBuffer[kInputBufferSize + kInputBufferSlack];
TExtractState g_extract;

namespace {

// Compressed input is read from the file in larger pieces and handed to InputBuffer 2048 bytes at
// a time: refills, their progress reports and the bytes they deliver stay exactly as with one
// read per refill, at a fraction of the system calls. Only this layer reads ArchiveFile between
// ResetInput calls (CopyStored reads it directly, but never through the input buffer).
constexpr uint32_t kReadAheadSize = 32768;
uint8_t g_readAhead[kReadAheadSize];
uint32_t g_readAheadPos = 0;
uint32_t g_readAheadEnd = 0;
bool g_readAheadFailed = false;  // the read behind g_readAheadEnd failed

// Reads the next piece of the file when the read-ahead is used up: no further than whole refills
// could take before the end-of-data rule stops them.
void FetchReadAhead() {
  TExtractState& s = g_extract;
  if (g_readAheadPos != g_readAheadEnd || g_readAheadFailed) return;
  const int64_t limit =
      (static_cast<int64_t>(s.CompressedSize) + 3 + kInputBufferSize - 1) / kInputBufferSize * kInputBufferSize -
      s.BytesRead;
  uint32_t want = kReadAheadSize;
  if (limit < static_cast<int64_t>(want))
    want = limit > kInputBufferSize ? static_cast<uint32_t>(limit) : kInputBufferSize;
  uint32_t n = 0;
  g_readAheadFailed = !os::ReadFile(s.ArchiveFile, g_readAhead, want, &n);
  g_readAheadPos = 0;
  g_readAheadEnd = n;
}

// What one refill reads: up to 2048 bytes, fewer only at the end of the file. False for a read
// error, with the bytes before it delivered. `fetch`: false when the read-ahead was just fetched.
bool ReadInputBlock(uint8_t* buffer, uint32_t* got, bool fetch = true) {
  if (fetch) FetchReadAhead();
  uint32_t n = g_readAheadEnd - g_readAheadPos;
  if (n > kInputBufferSize) n = kInputBufferSize;
  memcpy(buffer, g_readAhead + g_readAheadPos, n);
  g_readAheadPos += n;
  *got = n;
  return n == kInputBufferSize || !g_readAheadFailed;
}

// End-of-data rule: once more than the entry's size plus two bytes has been taken, the stale
// buffer is served again as filler and the method learns of it through InputExhausted.
bool PastEndOfData() {
  return static_cast<int64_t>(g_extract.BytesRead) > static_cast<int64_t>(g_extract.CompressedSize) + 2;
}

void ServeFiller() {
  TExtractState& s = g_extract;
  s.InputExhausted = true;
  s.InputLast = kInputBufferSize - 1;
  s.InputPos = 0;
}

// The rest of a refill once the pump and progress have run: `got` bytes are in InputBuffer.
void CountRefill(bool ok, uint32_t got) {
  TExtractState& s = g_extract;
  if (!ok || got == 0) {
    s.InputExhausted = true;
    got = kInputBufferSize;
  }
  // A method that keeps asking after a failed read must not push the count past 32 bits; the
  // end-of-data rule fires long before the count saturates.
  const int64_t total = static_cast<int64_t>(s.BytesRead) + got;
  s.BytesRead = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
  s.InputLast = static_cast<int32_t>(got) - 1;
  s.InputPos = 0;
}

}  // namespace

const uint16_t BitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                              0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

void ResetInput() {
  TExtractState& s = g_extract;
  s.InputPos = 0;
  s.InputLast = -1;
  s.WindowPos = 0;
  s.BitCount = 0;
  s.BitBuffer = 0;
  g_readAheadPos = g_readAheadEnd = 0;
  g_readAheadFailed = false;
}

void FillInputBuffer() {
  if (PastEndOfData()) {
    ServeFiller();
    return;
  }
  PumpMessages();
  ReportProgress();
  uint32_t got = 0;
  const bool ok = ReadInputBlock(g_extract.InputBuffer, &got);
  CountRefill(ok, got);
}

bool FillInputStraight(uint8_t* to, const uint8_t* previous) {
  TExtractState& s = g_extract;
  const bool past = PastEndOfData();
  if (!past) {
    PumpMessages();
    ReportProgress();
    FetchReadAhead();
    if (to && !s.AbortRequested && g_readAheadEnd - g_readAheadPos >= kInputBufferSize) {
      memcpy(to, g_readAhead + g_readAheadPos, kInputBufferSize);
      g_readAheadPos += kInputBufferSize;
      CountRefill(true, kInputBufferSize);
      s.InputPos = kInputBufferSize;  // all of it taken
      return true;
    }
  }
  // A usual refill: InputBuffer first holds what it would hold had the refills before gone
  // through it, as the filler and the stale end behind a short read show that.
  if (previous) memcpy(s.InputBuffer, previous, kInputBufferSize);
  if (past) {
    ServeFiller();
    return false;
  }
  uint32_t got = 0;
  const bool ok = ReadInputBlock(s.InputBuffer, &got, false);
  CountRefill(ok, got);
  return false;
}

void PumpMessages() {
  g_extract.LastPumpTick = os::TickCount();
  os::PumpMessages(g_extract.NotifyWindow);
}

void ReportProgress() {
  TExtractState& s = g_extract;
  const int32_t size = s.ProgressSize != 0 ? s.ProgressSize : s.CompressedSize;
  if (size == 0) return;
  uint16_t percent;
  if (s.BytesRead <= 1000000) {
    percent = static_cast<uint16_t>(s.BytesRead * 100 / size);
  } else {
    percent = static_cast<uint16_t>(static_cast<int64_t>(s.BytesRead * 100.0 / size));
  }
  if (percent > 100) percent = 100;
  if (percent == s.LastPercent) return;
  s.LastPercent = percent;
  if (s.NotifyWindow) {
    uint16_t word = percent;
    os::SendProgressNotification(s.NotifyWindow, s.NotifyCommand, &word);
    s.AbortRequested = word == 0xFFFF;
  } else if (s.NotifyCommand != 0) {
    s.AbortRequested = os::IsKeyDown(s.NotifyCommand);
  }
}

void UpdateCrc32(const uint8_t* bytes, uint32_t length) { g_extract.Crc = Crc32Update(g_extract.Crc, bytes, length); }

bool FlushWindow(uint32_t n) {
  TExtractState& s = g_extract;
  uint32_t written = 0;
  if (n > kWindowSize) n = kWindowSize;
  if (s.BytesWritten + n > s.OutputLimit) {
    s.OutputOverrun = true;
    return false;
  }
  s.BytesWritten += n;
  const bool ok = n == 0 || s.DiscardOutput || (os::WriteFile(s.OutputFile, s.Window, n, &written) && written == n);
  UpdateCrc32(s.Window, n);
  return ok;
}

ExtractResult CopyStored() {
  TExtractState& s = g_extract;
  while (s.BytesRead < s.CompressedSize && !s.AbortRequested) {
    uint32_t n = static_cast<uint32_t>(s.CompressedSize - s.BytesRead);
    if (n > kWindowSize) n = kWindowSize;
    uint32_t got = 0;
    if (!os::ReadFile(s.ArchiveFile, s.Window, n, &got) || got < n) return kExtractReadError;
    if (!FlushWindow(n)) return kExtractWriteError;
    s.BytesRead += static_cast<int32_t>(n);
    PumpMessages();
    ReportProgress();
  }
  return s.AbortRequested ? kExtractAborted : kExtractOk;
}

}  // namespace morvik
