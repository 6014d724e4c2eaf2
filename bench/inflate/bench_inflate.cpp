// Inflate throughput: ExpandDeflated against zlib's inflate and libdeflate on the same raw
// Deflate streams, each decoder reading its stream from the same file and computing the CRC-32
// of what it produced. Prints MB/s (of decompressed bytes per second of the decoding thread's
// processor time, medians of interleaved runs) and the ratios the targets are stated in.
// Processor time, because on a shared machine the wall clock also counts the time other
// processes hold the core, which falls unevenly on the decoders; the wall-clock ratio on all is
// printed beside it. The stub's own path (symbol by symbol: the Windows stub has no fast loop)
// is timed in the same rounds.
//
//   bench_inflate [--level N] [--morvik-only | --once] FILE...   each file is one corpus class (text, ...)
//   --morvik-only: time ExpandDeflated alone (for profilers and instruction counts); it also
//   prints the fewest nanoseconds of processor time per output byte over the runs, which time
//   taken by other processes on a loaded machine does not inflate
//   --once: one run of ExpandDeflated and one of libdeflate (with its CRC) per file and no timing,
//   for instruction counts: callgrind with --toggle-collect='morvik::ExpandDeflated()' counts
//   exactly one run of ours; callgrind_annotate --inclusive=yes shows both side by side
#include <libdeflate.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "decompress/inflate_reference.h"
#include "decompress/methods.h"
#include "stream/crc32.h"
#include "stream/extract_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes RawDeflate(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Seconds(const std::function<void()>& f) {
  const double start = WallSeconds();
  f();
  return WallSeconds() - start;
}

struct Timing {
  double processor;
  double wall;
};

// Median of at least `minRuns` runs and at least ~1.5 s of work.
double MedianSeconds(const std::function<void()>& f, int minRuns = 5) {
  std::vector<double> t;
  double total = 0;
  while (static_cast<int>(t.size()) < minRuns || total < 1.5) {
    t.push_back(Seconds(f));
    total += t.back();
    if (t.size() >= 50) break;
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The medians of several decoders timed in turns, one run of each per round, so that a change
// of load on a shared machine falls on all of them alike. At least 7 rounds and ~3 s of work.
std::vector<Timing> InterleavedMedians(const std::vector<std::function<void()>>& decoders) {
  std::vector<std::vector<double>> processor(decoders.size()), wall(decoders.size());
  double total = 0;
  for (int round = 0; round < 7 || (total < 3.0 && round < 60); ++round) {
    for (size_t d = 0; d < decoders.size(); ++d) {
      const double startWall = WallSeconds();
      const double start = ThreadSeconds();
      decoders[d]();
      processor[d].push_back(ThreadSeconds() - start);
      wall[d].push_back(WallSeconds() - startWall);
      total += wall[d].back();
    }
  }
  auto median = [](std::vector<double>& runs) {
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  };
  std::vector<Timing> medians;
  for (size_t d = 0; d < decoders.size(); ++d) medians.push_back({median(processor[d]), median(wall[d])});
  return medians;
}

// Every decoder reads its compressed stream from the same file (a memfd) and runs the CRC over
// what it produced: zlib through a 32 KiB read buffer, as a streaming extractor does; libdeflate
// needs the whole stream in memory, so it reads it in one call first; ExpandDeflated through its
// own input layer.
uint32_t ZlibInflate(int fd, Bytes& out) {
  static uint8_t readBuffer[32768];
  z_stream z{};
  inflateInit2(&z, -15);
  off_t at = 0;
  uint32_t crc = 0;
  uint8_t* base = out.data();
  // Into memory in 1 MiB steps, CRC over each step as it is produced.
  for (;;) {
    if (z.avail_in == 0) {
      const ssize_t got = pread(fd, readBuffer, sizeof readBuffer, at);
      if (got < 0) exit(1);
      at += got;
      z.next_in = readBuffer;
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = base + z.total_out;
    const size_t room = out.size() - z.total_out;
    z.avail_out = static_cast<uInt>(std::min<size_t>(room, 1 << 20));
    const uint8_t* before = z.next_out;
    const int r = inflate(&z, Z_NO_FLUSH);
    crc = static_cast<uint32_t>(crc32(crc, before, static_cast<uInt>(z.next_out - before)));
    if (r == Z_STREAM_END) break;
    if (r != Z_OK) {
      fprintf(stderr, "zlib inflate failed: %d\n", r);
      exit(1);
    }
  }
  inflateEnd(&z);
  return crc;
}

uint32_t LibdeflateInflate(libdeflate_decompressor* d, int fd, Bytes& in, Bytes& out) {
  if (pread(fd, in.data(), in.size(), 0) != static_cast<ssize_t>(in.size())) exit(1);
  size_t n = 0;
  if (libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(), &n) != LIBDEFLATE_SUCCESS) {
    fprintf(stderr, "libdeflate failed\n");
    exit(1);
  }
  return libdeflate_crc32(0, out.data(), n);
}

// ExpandDeflated as the entry extractor runs it, into memory like the other two: the compressed
// stream is a file read through the 2048-byte input buffer; the output stays in the window, each
// full window run through the CRC by FlushWindow, and is not written anywhere (as when testing an
// archive), so no write call is timed.
uint32_t MorvikInflate(int archiveFd, const Bytes& in, bool perSymbol = false) {
  using namespace morvik;
  static uint8_t window[kInflateWindowSize];
  ExtractState& s = g_extract;
  lseek(archiveFd, 0, SEEK_SET);
  memset(window, 0, sizeof window);
  s.archiveFile = archiveFd;
  s.outputFile = os::kNoFile;
  s.window = window;
  s.compressedSize = static_cast<int32_t>(in.size());
  s.uncompressedSize = 0;
  s.entryFlags = 0;
  s.bytesRead = 0;
  s.inputExhausted = false;
  s.abortRequested = false;
  s.crc = 0xFFFFFFFFu;
  s.lastPercent = 0;
  s.notifyWindow = nullptr;
  s.notifyCommand = 0;
  s.discardOutput = true;
  const int r = perSymbol ? ExpandDeflatedReference() : ExpandDeflated();
  if (r != 0) {
    fprintf(stderr, "ExpandDeflated failed: %d\n", r);
    exit(1);
  }
  return ~s.crc;
}

}  // namespace

int main(int argc, char** argv) {
  int level = 6;
  bool morvikOnly = false;
  bool once = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--morvik-only")) {
      morvikOnly = true;
    } else if (!strcmp(argv[i], "--once")) {
      morvikOnly = once = true;
    } else if (!strcmp(argv[i], "--level") && i + 1 < argc) {
      level = atoi(argv[++i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    fprintf(stderr, "usage: bench_inflate [--level N] [--morvik-only | --once] FILE...\n");
    return 2;
  }
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
  printf("%-18s %7s %6s %10s %10s %10s %8s %8s %10s\n", "corpus", "MB", "ratio", "zlib MB/s", "libdefl", "morvik",
         "/zlib", "/libdefl", "stub path");
  double sumZ = 0, sumL = 0, sumM = 0, sumS = 0, wallL = 0, wallM = 0, totalMb = 0;
  for (const char* file : files) {
    const Bytes data = ReadFile(file);
    const Bytes packed = RawDeflate(data, level);
    const uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    Bytes out(data.size() + 1);
    const int fd = memfd_create("packed", MFD_CLOEXEC);
    if (write(fd, packed.data(), packed.size()) != static_cast<ssize_t>(packed.size())) return 1;

    uint32_t crcZ = expected, crcL = expected, crcM = 0, crcS = expected;
    double tZ = 1, tL = 1, tM = 1, tS = 1;
    if (once) {
      crcM = MorvikInflate(fd, packed);
      Bytes input(packed.size());
      crcL = LibdeflateInflate(ld, fd, input, out);
    } else if (morvikOnly) {
      tM = MedianSeconds([&] { crcM = MorvikInflate(fd, packed); });
      double fewest = 1e9;
      for (int run = 0; run < 9; ++run) {
        const double start = ThreadSeconds();
        crcM = MorvikInflate(fd, packed);
        fewest = std::min(fewest, ThreadSeconds() - start);
      }
      printf("%-14s processor time %.3f ns/byte (fewest of 9 runs)\n",
             strrchr(file, '/') ? strrchr(file, '/') + 1 : file, fewest * 1e9 / static_cast<double>(data.size()));
    } else {
      Bytes input(packed.size());
      const std::vector<Timing> t = InterleavedMedians(
          {[&] { crcZ = ZlibInflate(fd, out); }, [&] { crcL = LibdeflateInflate(ld, fd, input, out); },
           [&] { crcM = MorvikInflate(fd, packed); }, [&] { crcS = MorvikInflate(fd, packed, true); }});
      tZ = t[0].processor;
      tL = t[1].processor;
      tM = t[2].processor;
      tS = t[3].processor;
      wallL += t[1].wall;
      wallM += t[2].wall;
    }
    close(fd);
    if (crcZ != expected || crcL != expected || crcM != expected || crcS != expected) {
      fprintf(stderr, "%s: CRC mismatch (zlib %08x libdeflate %08x morvik %08x stub path %08x expected %08x)\n", file,
              crcZ, crcL, crcM, crcS, expected);
      return 1;
    }
    const double mb = data.size() / 1e6;
    const char* name = strrchr(file, '/') ? strrchr(file, '/') + 1 : file;
    printf("%-18s %7.1f %6.3f %10.1f %10.1f %10.1f %8.2f %8.2f %10.1f\n", name, mb,
           static_cast<double>(packed.size()) / data.size(), mb / tZ, mb / tL, mb / tM, tZ / tM, tL / tM, mb / tS);
    sumZ += tZ;
    sumL += tL;
    sumM += tM;
    sumS += tS;
    totalMb += mb;
  }
  printf("%-18s %7.1f %6s %10.1f %10.1f %10.1f %8.2f %8.2f %10.1f\n", "all", totalMb, "", totalMb / sumZ,
         totalMb / sumL, totalMb / sumM, sumZ / sumM, sumL / sumM, totalMb / sumS);
  // The target is the libdeflate ratio; how fast libdeflate is against zlib differs by machine.
  printf("ExpandDeflated / zlib inflate: %.2fx (libdeflate / zlib inflate here: %.2fx)\n", sumZ / sumM, sumZ / sumL);
  printf("ExpandDeflated / libdeflate:   %.2fx (target >= 1.0 on every corpus and on all)\n", sumL / sumM);
  if (!morvikOnly) {
    printf("(wall clock, all: %.2fx; the stub's path symbol by symbol: %.2fx zlib inflate)\n", wallL / wallM,
           sumZ / sumS);
  }
  // CRC-32 alone, as a stored entry costs: the wide method against one lookup per byte.
  if (!morvikOnly) {
    const Bytes data = ReadFile(files[0]);
    uint32_t a = 0, b = 0;
    const double tSliced =
        MedianSeconds([&] { a = morvik::Crc32Update(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(data.size())); });
    const double tBytewise = MedianSeconds(
        [&] { b = morvik::Crc32UpdateBytewise(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(data.size())); });
    if (a != b) return 1;
    const double mb = data.size() / 1e6;
    printf("CRC-32: wide %.0f MB/s, bytewise %.0f MB/s: %.2fx (target >= 4)\n", mb / tSliced, mb / tBytewise,
           tBytewise / tSliced);
  }
  libdeflate_free_decompressor(ld);
  return 0;
}
