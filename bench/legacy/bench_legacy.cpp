// Throughput of the legacy decoders, in MB/s of output (window flushes and CRC included, output
// to an in-memory file), best of several runs, by wall time and by processor time (MB/cpu-s; on a
// shared machine the one to compare builds by).
//
//   bench_legacy pack TEXT MEGABYTES DIR   packs the first MEGABYTES of TEXT with every legacy
//                                          method (one archive per method in DIR) and times them
//   bench_legacy real ARCHIVE...           times every legacy entry of existing archives
//   --once in front of either: one run per decoder (for instruction counts under callgrind)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "decompress/methods.h"
#include "tests/support/legacy_encoders.h"
#include "tests/support/legacy_zip.h"
#include "tests/support/method_harness.h"
#include "tests/support/zip_layout.h"

namespace {

using morvik::testing::Bytes;

morvik::ExtractResult Decode(uint16_t method) {
  if (method == 1) return morvik::ExpandShrunk();
  if (method == 6) return morvik::ExpandImploded();
  return morvik::ExpandReduced(method);
}

struct Timing {
  double mbPerSecond = 0;
  double mbPerCpuSecond = 0;  // by the fewest processor seconds, which other processes barely change
  bool ok = false;
};

bool g_once = false;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Best of at least three runs and at least half a second in total (one run with --once).
Timing TimeDecode(uint16_t method, uint16_t flags, const Bytes& packed, const Bytes& trailing, uint32_t size,
                  uint32_t crc) {
  morvik::testing::MethodSetup setup;
  setup.flags = flags;
  setup.uncompressedSize = static_cast<int32_t>(size);
  setup.trailing = trailing;
  Timing t;
  double best = 1e30, bestCpu = 1e30, total = 0;
  for (int run = 0; run < 3 || total < 0.5; ++run) {
    if (g_once && run == 1) break;
    // Only the decoder's call is timed (its flushes and the CRC included); the harness's setup of
    // the in-memory files and reading the output back for the check are not the decoder's work.
    double cpu = 0, seconds = 0;
    const auto r = morvik::testing::RunMethod(
        [method, &cpu, &seconds] {
          const auto start = std::chrono::steady_clock::now();
          const double cpuStart = ThreadSeconds();
          const morvik::ExtractResult result = Decode(method);
          cpu = ThreadSeconds() - cpuStart;
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          return result;
        },
        packed, setup);
    total += seconds;
    if (seconds < best) best = seconds;
    if (cpu < bestCpu) bestCpu = cpu;
    t.ok = r.result == morvik::kExtractOk && r.crc == crc && r.output.size() == size;
    if (!t.ok) break;
  }
  t.mbPerSecond = size / best / 1e6;
  t.mbPerCpuSecond = size / bestCpu / 1e6;
  return t;
}

uint32_t Crc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

int Pack(const char* textPath, double megabytes, const std::string& dir) {
  Bytes text = morvik::testing::ReadWholeFile(textPath);
  const size_t want = static_cast<size_t>(megabytes * 1e6);
  if (text.size() < want) {
    fprintf(stderr, "bench_legacy: %s holds only %zu bytes\n", textPath, text.size());
    return 1;
  }
  text.resize(want);
  struct Variant {
    const char* name;
    uint16_t method, flags;
  };
  const Variant variants[] = {
      {"shrink", 1, 0},        {"reduce1", 2, 0},       {"reduce2", 3, 0},
      {"reduce3", 4, 0},       {"reduce4", 5, 0},       {"implode-4k-2t", 6, 0},
      {"implode-8k-2t", 6, 2}, {"implode-4k-3t", 6, 4}, {"implode-8k-3t", 6, 6},
  };
  const uint32_t crc = Crc(text);
  printf("%-15s %10s %7s %10s %10s\n", "method", "packed", "ratio", "MB/s", "MB/cpu-s");
  for (const Variant& v : variants) {
    Bytes packed;
    if (v.method == 1) {
      packed = morvik::testing::Shrink(text);
    } else if (v.method == 6) {
      morvik::testing::ImplodeOptions o;
      o.eightK = v.flags & 2;
      o.literalTree = v.flags & 4;
      packed = morvik::testing::Implode(text, o);
    } else {
      morvik::testing::ReduceOptions o;
      o.factor = v.method - 1;
      packed = morvik::testing::Reduce(text, o);
    }
    const std::string name = std::string(v.name) + ".txt";
    const Bytes zip =
        morvik::testing::BuildZip({morvik::testing::CompressedEntry(name, v.method, v.flags, text, packed)}).bytes;
    if (!WriteFile(dir + "/" + v.name + ".zip", zip)) {
      fprintf(stderr, "bench_legacy: cannot write into %s\n", dir.c_str());
      return 1;
    }
    const Timing t = TimeDecode(v.method, v.flags, packed, Bytes(64, 0), static_cast<uint32_t>(text.size()), crc);
    printf("%-15s %10zu %6.1f%% %10.1f %10.1f%s\n", v.name, packed.size(), 100.0 * packed.size() / text.size(),
           t.mbPerSecond, t.mbPerCpuSecond, t.ok ? "" : "  (WRONG OUTPUT)");
  }
  return 0;
}

int Real(int count, char** paths) {
  printf("%-28s %-14s %6s %10s %10s %10s\n", "archive", "entry", "method", "size", "MB/s", "MB/cpu-s");
  for (int i = 0; i < count; ++i) {
    const Bytes archive = morvik::testing::ReadWholeFile(paths[i]);
    const char* base = strrchr(paths[i], '/');
    base = base ? base + 1 : paths[i];
    for (const auto& e : morvik::testing::ListZipEntries(archive)) {
      if (e.method < 1 || e.method > 6 || e.uncompressedSize < 100000) continue;
      const auto begin = archive.begin() + static_cast<long>(e.dataOffset);
      const Bytes packed(begin, begin + e.compressedSize);
      const Bytes trailing(begin + e.compressedSize, archive.end());
      const Timing t = TimeDecode(e.method, e.flags, packed, trailing, e.uncompressedSize, e.crc);
      printf("%-28s %-14s %6u %10u %10.1f %10.1f%s\n", base, e.name.c_str(), e.method, e.uncompressedSize,
             t.mbPerSecond, t.mbPerCpuSecond, t.ok ? "" : "  (WRONG OUTPUT)");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--once") == 0) {
    g_once = true;
    --argc;
    ++argv;
  }
  if (argc == 5 && strcmp(argv[1], "pack") == 0) return Pack(argv[2], atof(argv[3]), argv[4]);
  if (argc >= 3 && strcmp(argv[1], "real") == 0) return Real(argc - 2, argv + 2);
  fprintf(stderr, "usage: bench_legacy [--once] pack TEXT MEGABYTES DIR | bench_legacy [--once] real ARCHIVE...\n");
  return 2;
}
