// Runs the fast Inflate and the reference Inflate over the same input and records everything an
// observer could tell apart: result, output, CRC, the input state left behind (for a data
// descriptor), and what the input layer did at every refill (when it happened in terms of output
// and input, and an abort requested there). Header-only so the fuzz targets can use it too.
#pragma once

#include <string.h>
#include <unistd.h>

#include <vector>

#include "decompress/inflate_reference.h"
#include "decompress/methods.h"
#include "os/host/host_hooks.h"
#include "tests/support/method_harness.h"

namespace morvik::testing {

// The state at one refill, taken in its message pump (before the read).
struct RefillPoint {
  int32_t bytesRead;
  int64_t flushed;     // output bytes written so far
  uint32_t windowPos;  // output bytes waiting in the window
  uint8_t bitCount;
  int16_t inputPos;
  bool operator==(const RefillPoint& o) const {
    return bytesRead == o.bytesRead && flushed == o.flushed && windowPos == o.windowPos && bitCount == o.bitCount &&
           inputPos == o.inputPos;
  }
};

struct TracedRun {
  MethodRun run;
  uint32_t bitBuffer = 0;  // bitBuffer, inputPos and inputLast when the method returned
  int16_t inputPos = 0;
  int32_t inputLast = 0;
  std::vector<RefillPoint> refills;
};

// Runs `method` over `data`. The input buffer starts filled with `filler` (it is what the
// end-of-data rule serves); an abort is requested in the refill numbered `abortAtRefill` (from 0;
// negative: never).
inline TracedRun RunTraced(ExtractResult (*method)(), const std::vector<uint8_t>& data,
                           const MethodSetup& setup = MethodSetup(), int abortAtRefill = -1, uint8_t filler = 0) {
  TracedRun traced;
  memset(g_extract.inputBuffer, filler, sizeof g_extract.inputBuffer);
  os::host::SetTickCountHandler([&traced, abortAtRefill]() -> unsigned {
    const ExtractState& s = g_extract;
    const off_t flushed = s.outputFile != os::kNoFile ? lseek(static_cast<int>(s.outputFile), 0, SEEK_CUR) : 0;
    traced.refills.push_back({s.bytesRead, static_cast<int64_t>(flushed), s.windowPos, s.bitCount, s.inputPos});
    if (static_cast<int>(traced.refills.size()) - 1 == abortAtRefill) g_extract.abortRequested = true;
    return 1;
  });
  traced.run = RunMethod(
      [&traced, method]() {
        const ExtractResult r = method();
        traced.bitBuffer = g_extract.bitBuffer;
        traced.inputPos = g_extract.inputPos;
        traced.inputLast = g_extract.inputLast;
        return r;
      },
      data, setup);
  os::host::SetTickCountHandler(nullptr);
  return traced;
}

// Empty when the two runs cannot be told apart, else what differs first.
inline const char* FirstDifference(const TracedRun& fast, const TracedRun& reference) {
  if (fast.run.result != reference.run.result) return "result";
  if (fast.run.output != reference.run.output) return "output";
  if (fast.run.crc != reference.run.crc) return "CRC";
  if (fast.run.inputExhausted != reference.run.inputExhausted) return "inputExhausted";
  if (fast.run.bytesRead != reference.run.bytesRead) return "bytesRead";
  if (fast.run.bitCount != reference.run.bitCount) return "bitCount";
  if (fast.bitBuffer != reference.bitBuffer) return "bitBuffer";
  if (fast.inputPos != reference.inputPos || fast.inputLast != reference.inputLast) return "input position";
  if (!(fast.refills == reference.refills)) return "refills";
  return "";
}

// Runs both decoders the same way; empty when they agree.
inline const char* CompareWithReference(const std::vector<uint8_t>& data, const MethodSetup& setup = MethodSetup(),
                                        int abortAtRefill = -1, uint8_t filler = 0) {
  const TracedRun fast = RunTraced(ExpandDeflated, data, setup, abortAtRefill, filler);
  const TracedRun reference = RunTraced(ExpandDeflatedReference, data, setup, abortAtRefill, filler);
  return FirstDifference(fast, reference);
}

}  // namespace morvik::testing
