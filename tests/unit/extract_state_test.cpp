// The input, bit and output layer every method shares: refills and the end-of-data rule, the
// bit reader, the flush with its CRC, progress with the abort key, and the stored copy.
#include "stream/extract_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "os/host/host_hooks.h"
#include "tests/support/method_harness.h"
#include "tests/support/sample_data.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"
#include "zip/extract_entry.h"

namespace morvik {
namespace {

using testing::Bytes;
using testing::MethodRun;
using testing::MethodSetup;
using testing::RunMethod;

// Counts the key polls and pumps the layer makes; the key is down while `keyDown` says so.
struct HostProbe {
  int keyPolls = 0;
  // Counted through reads of the tick count, so a pump shows up here only because it asks for the
  // time.
  int pumps = 0;
  // The handler looks this up at each poll, so a test can replace it after the probe is
  // constructed.
  std::function<bool(int)> keyDown = [](int) { return false; };
  HostProbe() {
    // Both handlers capture this probe's address. It must stay where it was built and be destroyed
    // before its storage goes away.
    os::host::SetKeyDownHandler([this](int key) {
      ++keyPolls;
      // A test that expects polls has to set notifyCommand to 27 first, or this check fails.
      EXPECT_EQ(key, 27);
      return keyDown(key);
    });
    os::host::SetTickCountHandler([this] {
      ++pumps;
      return 1000u;
    });
  }
  // Clears the hooks so that no later test calls into a dead probe.
  ~HostProbe() {
    os::host::SetKeyDownHandler(nullptr);
    os::host::SetTickCountHandler(nullptr);
  }
};

TEST(ExtractState, NeedBitsFetchesNoByteItDoesNotNeed) {
  const Bytes data = {0xA5, 0x3C, 0xFF, 0x01};
  RunMethod(
      [] {
        ExtractState& s = g_extract;
        ResetInput();
        NeedBits(3);
        EXPECT_EQ(s.inputPos, 1);
        // Bits are taken from the low end: 0xA5 is 10100101, so the first three are 101, or 5, and
        // the five left over are 10100, or 0x14.
        EXPECT_EQ(s.bitBuffer & kBitMask[3], 0x5u);
        DropBits(3);
        NeedBits(5);  // five bits are still there
        EXPECT_EQ(s.inputPos, 1);
        EXPECT_EQ(s.bitBuffer & kBitMask[5], 0xA5u >> 3);
        DropBits(5);
        NeedBits(16);
        EXPECT_EQ(s.inputPos, 3);
        // The earlier byte lands in the low half: 0x3C comes first and 0xFF second, giving 0xFF3C.
        EXPECT_EQ(s.bitBuffer & kBitMask[16], 0xFF3Cu);
        NeedBits(16);
        EXPECT_EQ(s.inputPos, 3) << "BitCount already covers the request";
        DropBits(16);
        EXPECT_EQ(ReadInputByte(), 0x01) << "whole bytes continue where the bits ended";
        return kExtractOk;
      },
      data);
}

// The entry is 10 bytes long but the first refill takes 2048, the rest coming from the trailing
// bytes. At the next refill bytesRead is already beyond the size plus 3, so the buffer is served
// again unchanged.
TEST(ExtractState, EndOfDataRuleServesFillerAndStopsCounting) {
  MethodSetup setup;
  setup.compressedSize = 10;
  setup.trailing = testing::PatternBytes(10000, 7);
  const Bytes data(10, 0x11);
  RunMethod(
      [] {
        ExtractState& s = g_extract;
        ResetInput();
        std::vector<uint8_t> first;
        for (int i = 0; i < 2048; ++i) first.push_back(ReadInputByte());
        EXPECT_EQ(s.bytesRead, 2048) << "reads are whole blocks, past the entry's data";
        EXPECT_FALSE(s.inputExhausted);
        // 5000 bytes need three more refills, which shows that the filler repeats and bytesRead
        // stays put each time, not just once.
        for (int i = 0; i < 5000; ++i) {
          const uint8_t b = ReadInputByte();
          if (b != first[i % 2048]) {
            ADD_FAILURE() << "filler must be the stale buffer, byte " << i;
            break;
          }
        }
        EXPECT_TRUE(s.inputExhausted);
        EXPECT_EQ(s.bytesRead, 2048) << "nothing more is read once the rule fires";
        return kExtractOk;
      },
      data, setup);
}

TEST(ExtractState, ReadPastTheFileEndCountsAWholeBlockOfFiller) {
  MethodSetup setup;
  // Far more than the 100 bytes present, so the end of the file is what stops the input here, not
  // the entry's size.
  setup.compressedSize = 5000;
  RunMethod(
      [] {
        ExtractState& s = g_extract;
        ResetInput();
        for (int i = 0; i < 100; ++i) ReadInputByte();
        EXPECT_EQ(s.bytesRead, 100);
        EXPECT_FALSE(s.inputExhausted);
        // The 101st byte forces a refill that finds no data. It still counts as 2048 bytes, taking
        // bytesRead to 2148.
        ReadInputByte();
        EXPECT_TRUE(s.inputExhausted);
        EXPECT_EQ(s.bytesRead, 100 + 2048);
        return kExtractOk;
      },
      Bytes(100, 0x42), setup);
}

// The read-ahead reads no further than the whole refills the end-of-data rule lets the entry
// take (its size plus 3, rounded up to a refill), at most 32 KiB: the file position after the
// first refill shows how far, for sizes at a refill's edge, negative and hostile ones.
TEST(ExtractState, ReadAheadStopsAtTheLastRefillTheEntryMayTake) {
  struct Case {
    int32_t compressedSize;
    off_t position;
  };
  // Worked through: 2045 + 3 is exactly one refill, 2046 + 3 = 2049 needs a second, and 20000 + 3
  // rounds up to ten refills, 20480. From 40000 on the 32 KiB limit decides.
  const Case cases[] = {{-2, 2048},     {10, 2048},         {2045, 2048},
                        {2046, 4096},   {20000, 20480},     {32765, 32768},
                        {40000, 32768}, {INT32_MAX, 32768}, {kDeferredSizeMarker, 32768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compressedSize);
    off_t position = -1;
    RunMethod(
        [&position, &c] {
          g_extract.compressedSize = c.compressedSize;  // the harness takes a negative size for "all"
          ResetInput();
          ReadInputByte();
          // Seeking by 0 from the current position reports the offset without moving it.
          position = lseek(static_cast<int>(g_extract.archiveFile), 0, SEEK_CUR);
          return kExtractOk;
        },
        testing::PatternBytes(50000, 3));
    EXPECT_EQ(position, c.position);
  }
}

// Sizes of 2 GiB and more come straight from a hostile header; the counters must not overflow.
TEST(ExtractState, HugeSizesNeverOverflowTheCounters) {
  for (int32_t size : {INT32_MAX, INT32_MAX - 1, INT32_MIN, -1, kDeferredSizeMarker}) {
    MethodSetup setup;
    setup.compressedSize = size;
    RunMethod(
        [] {
          ExtractState& s = g_extract;
          ResetInput();
          // Starts within 100 of the limit, so adding even one 2048-byte refill unchecked would
          // overflow a signed 32-bit counter.
          s.bytesRead = INT32_MAX - 100;
          for (int i = 0; i < 3 * 2048; ++i) ReadInputByte();
          EXPECT_TRUE(s.inputExhausted);
          EXPECT_LE(s.bytesRead, INT32_MAX);
          // A counter that wrapped would be negative and fail this lower bound.
          EXPECT_GE(s.bytesRead, INT32_MAX - 100);
          return kExtractOk;
        },
        Bytes(10, 1), setup);
  }
}

// An empty flush must succeed and leave the running CRC as it was.
TEST(ExtractState, FlushWindowOfNothingKeepsTheCrc) {
  RunMethod(
      [] {
        ExtractState& s = g_extract;
        const uint32_t before = s.crc;
        EXPECT_TRUE(FlushWindow(0));
        EXPECT_EQ(s.crc, before);
        return kExtractOk;
      },
      Bytes());
}

TEST(ExtractState, FailedWriteIsReportedAndStillCounted) {
  MethodSetup setup;
  // Writes fail while the input stays good, so the result can only come from the output side. The
  // CRC must cover the data whether or not it reached the file.
  setup.failWrites = true;
  const Bytes data = testing::BytesOf("some stored bytes");
  const MethodRun run = RunMethod(CopyStored, data, setup);
  EXPECT_EQ(run.result, kExtractWriteError);
  EXPECT_EQ(run.crc, testing::Crc32Of(data)) << "the CRC covers what the method produced";
}

// The copy works in 32768-byte blocks and pumps once for each block it completes. The short case
// fails in its first block, before any pump.
TEST(ExtractState, StoredCopyBlocksAndShortData) {
  struct Case {
    size_t dataSize;
    int32_t declared;
    int result;
    int pumps;
  } cases[] = {
      {32768, 32768, kExtractOk, 1},  // exactly one block
      {32769, 32769, kExtractOk, 2},  // one byte more: two
      {0, 0, kExtractOk, 0},
      {1000, 2000, kExtractReadError, 0},  // the archive ends inside the data
  };
  for (const Case& c : cases) {
    // A fresh probe for each case starts the counts at zero.
    HostProbe probe;
    MethodSetup setup;
    setup.compressedSize = c.declared;
    const Bytes data = testing::PatternBytes(c.dataSize, 3);
    const MethodRun run = RunMethod(CopyStored, data, setup);
    EXPECT_EQ(run.result, c.result) << c.dataSize;
    EXPECT_EQ(probe.pumps, c.pumps) << c.dataSize;
    if (c.result == kExtractOk) {
      EXPECT_EQ(run.output, data);
      EXPECT_EQ(run.crc, testing::Crc32Of(data));
    }
  }
}

TEST(ExtractState, EscapeHeldAtAPercentChangeAbortsTheStoredCopy) {
  HostProbe probe;
  probe.keyDown = [](int) { return true; };
  // Five blocks, so the first one moves the progress to about 20 percent. That change triggers the
  // poll, and the held key ends the copy with one block already written.
  const Bytes data = testing::PatternBytes(5 * 32768, 5);
  const MethodRun run = RunMethod(
      [] {
        g_extract.notifyCommand = 27;
        return CopyStored();
      },
      data);
  EXPECT_EQ(run.result, kExtractAborted);
  EXPECT_EQ(run.output.size(), 32768u) << "the copy stops before the next block";
}

// Polling is tied to a change of the whole percentage, not to refills. 3000000 bytes take about
// 1465 refills, yet at most 100 polls are allowed.
TEST(ExtractState, ProgressPollsTheKeyOnlyWhenThePercentChanges) {
  struct Case {
    const char* what;
    int32_t size;
    size_t dataSize;
    int maxPolls;
    int minPolls;
  } cases[] = {
      {"size 0 never reports", 0, 0, 0, 0},
      {"the deferred marker keeps the percentage at 0", kDeferredSizeMarker, 200000, 0, 0},
      {"an ordinary entry reports at most 100 times", 3000000, 3000000, 100, 50},
  };
  for (const Case& c : cases) {
    HostProbe probe;
    MethodSetup setup;
    // The size sets the pace of the percentage, while dataSize is what the archive really holds.
    // The marker case needs them to differ.
    setup.compressedSize = c.size;
    RunMethod(
        [] {
          g_extract.notifyCommand = 27;
          // Reading until the input is exhausted drives every refill without involving a decoder.
          // It also ends for the empty entry, whose first refill finds nothing.
          ResetInput();
          while (!g_extract.inputExhausted) ReadInputByte();
          return kExtractOk;
        },
        Bytes(c.dataSize, 0x33), setup);
    EXPECT_LE(probe.keyPolls, c.maxPolls) << c.what;
    EXPECT_GE(probe.keyPolls, c.minPolls) << c.what;
  }
}

}  // namespace
}  // namespace morvik
