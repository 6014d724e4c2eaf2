#include "stream/crc32.h"

#include <string.h>

#include "stream/processor_features.h"

// Carry-less multiplication in the host tools only. The stub's slicing tables already run at
// gigabytes a second, more than a disk takes, and the folding code is 600 bytes of its file.
#if MORVIK_HOST && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define MORVIK_CRC32_CLMUL 1
#endif

namespace morvik {
namespace {

#if MORVIK_HOST
int g_methodLimit = 0;
// The method the last call of Crc32Update used for its blocks: tests check the processor
// dispatch against the processor an emulator claims to be.
const char* g_lastMethod = "tables";
#define MORVIK_CRC32_RECORD(name) (g_lastMethod = (name))
#else
#define MORVIK_CRC32_RECORD(name) ((void)0)
constexpr int g_methodLimit = 0;
#endif

// Slicing-by-8 tables: entry[0] is the classic table (n run through eight steps of shift right
// and, when the bit shifted out was 1, XOR with the polynomial); entry[k][n] is the CRC of byte n
// followed by k zero bytes, so eight input bytes fold in with eight independent lookups.
// Built on first use: the stub ships code, not 8 KiB of tables.
struct Crc32Tables {
  uint32_t entry[8][256];
  Crc32Tables() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      entry[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (int k = 1; k < 8; ++k) entry[k][n] = (entry[k - 1][n] >> 8) ^ entry[0][entry[k - 1][n] & 0xFF];
  }
};

const Crc32Tables& Tables() {
  static const Crc32Tables tables;
  return tables;
}

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t Crc32UpdateSliced(uint32_t crc, const uint8_t* bytes, uint32_t length) {
  const Crc32Tables& t = Tables();
  while (length >= 8) {
    const uint32_t lo = LoadLittleEndian32(bytes) ^ crc;
    const uint32_t hi = LoadLittleEndian32(bytes + 4);
    crc = t.entry[7][lo & 0xFF] ^ t.entry[6][(lo >> 8) & 0xFF] ^ t.entry[5][(lo >> 16) & 0xFF] ^ t.entry[4][lo >> 24] ^
          t.entry[3][hi & 0xFF] ^ t.entry[2][(hi >> 8) & 0xFF] ^ t.entry[1][(hi >> 16) & 0xFF] ^ t.entry[0][hi >> 24];
    bytes += 8;
    length -= 8;
  }
  const uint32_t* t0 = t.entry[0];
  while (length--) crc = (crc >> 8) ^ t0[(crc ^ *bytes++) & 0xFF];
  return crc;
}

#if MORVIK_CRC32_CLMUL
// Carry-less multiplication folding (the reflected CRC as polynomial arithmetic over GF(2)): four
// 128-bit lanes are each carried forward over 512 bits and added to the next 64 bytes, then folded
// into one lane, reduced to 64 and 32 bits, and finished with a Barrett reduction. Each folding
// constant is x^n mod P, bit-reflected and shifted left by one, for the n noted.
constexpr uint64_t kFold2048Low = 0x11542778Aull;   // n = 4*512+32
constexpr uint64_t kFold2048High = 0x1322D1430ull;  // n = 4*512-32
constexpr uint64_t kFold512Low = 0x154442BD4ull;    // n = 4*128+32
constexpr uint64_t kFold512High = 0x1C6E41596ull;   // n = 4*128-32
constexpr uint64_t kFold128Low = 0x1751997D0ull;    // n = 128+32
constexpr uint64_t kFold128High = 0x0CCAA009Eull;   // n = 128-32
constexpr uint64_t kFold64 = 0x163CD6124ull;        // n = 64
constexpr uint64_t kPolynomial = 0x1DB710641ull;    // P, reflected
constexpr uint64_t kBarrettMu = 0x1F7011641ull;     // floor(x^64 / P), reflected

#define MORVIK_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

MORVIK_CLMUL_TARGET inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x carried forward by the distance k stands for, added to the next block.
MORVIK_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Not in Windows builds: there GCC does not align the stack for 512-bit registers.
#if defined(__x86_64__) && !defined(_WIN32)
#define MORVIK_CRC32_WIDE 1
#define MORVIK_CRC32_WIDE_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

MORVIK_CRC32_WIDE_TARGET inline __m512i WideConstant(uint64_t high, uint64_t low) {
  return _mm512_set_epi64(static_cast<long long>(high), static_cast<long long>(low), static_cast<long long>(high),
                          static_cast<long long>(low), static_cast<long long>(high), static_cast<long long>(low),
                          static_cast<long long>(high), static_cast<long long>(low));
}

// Four lanes of x carried forward by the distance k stands for, added to the next 64 bytes.
MORVIK_CRC32_WIDE_TARGET inline __m512i FoldWide(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);
}

// The same folding with the four lanes in one 512-bit register, where the processor can multiply
// all four at once (VPCLMULQDQ): a quarter of the instructions. A fold waits for the one before
// it, so long inputs run four such registers side by side over 256 bytes a step and fold them
// into one at the end. Returns the lanes after the 64-byte blocks, leaving the rest of the blocks
// to the 128-bit code.
MORVIK_CRC32_WIDE_TARGET void Crc32FoldWideLanes(uint32_t crc, const uint8_t** bytes, uint32_t* blocks,
                                                 __m128i lanes[4]) {
  const uint8_t* p = *bytes;
  uint32_t n = *blocks;
  __m512i x = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  p += 64;
  n -= 4;
  const __m512i k = WideConstant(kFold512High, kFold512Low);
  if (n >= 12) {
    __m512i x1 = _mm512_loadu_si512(p);
    __m512i x2 = _mm512_loadu_si512(p + 64);
    __m512i x3 = _mm512_loadu_si512(p + 128);
    p += 192;
    n -= 12;
    const __m512i k4 = WideConstant(kFold2048High, kFold2048Low);
    for (; n >= 16; n -= 16, p += 256) {
      x = FoldWide(x, k4, _mm512_loadu_si512(p));
      x1 = FoldWide(x1, k4, _mm512_loadu_si512(p + 64));
      x2 = FoldWide(x2, k4, _mm512_loadu_si512(p + 128));
      x3 = FoldWide(x3, k4, _mm512_loadu_si512(p + 192));
    }
    x = FoldWide(FoldWide(FoldWide(x, k, x1), k, x2), k, x3);
  }
  for (; n >= 4; n -= 4, p += 64) x = FoldWide(x, k, _mm512_loadu_si512(p));
  uint8_t out[64];
  _mm512_storeu_si512(out, x);
  for (int i = 0; i < 4; ++i) lanes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 16 * i));
  *bytes = p;
  *blocks = n;
}

#endif

// Whole 16-byte blocks, at least four; returns the register after them.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))  // 32-bit Windows keeps the stack aligned to 4 bytes only
#endif
MORVIK_CLMUL_TARGET uint32_t
Crc32Fold(uint32_t crc, const uint8_t* bytes, uint32_t blocks) {
  __m128i x0, x1, x2, x3;
#if MORVIK_CRC32_WIDE
  if (g_methodLimit < 1 && HasProcessorFeature(kWideCarryLessMultiply)) {
    __m128i lanes[4];
    MORVIK_CRC32_RECORD("wide-folding");
    Crc32FoldWideLanes(crc, &bytes, &blocks, lanes);
    x0 = lanes[0];
    x1 = lanes[1];
    x2 = lanes[2];
    x3 = lanes[3];
  } else
#endif
  {
    x0 = _mm_xor_si128(Load128(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    x1 = Load128(bytes + 16);
    x2 = Load128(bytes + 32);
    x3 = Load128(bytes + 48);
    bytes += 64;
    blocks -= 4;
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
    for (; blocks >= 4; blocks -= 4, bytes += 64) {
      x0 = Fold(x0, k512, Load128(bytes));
      x1 = Fold(x1, k512, Load128(bytes + 16));
      x2 = Fold(x2, k512, Load128(bytes + 32));
      x3 = Fold(x3, k512, Load128(bytes + 48));
    }
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
  for (; blocks > 0; --blocks, bytes += 16) x = Fold(x, k128, Load128(bytes));

  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  // 128 -> 64 bits.
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k128, 0x10), _mm_srli_si128(x, 8));
  // 64 -> 32 bits.
  x = _mm_xor_si128(
      _mm_clmulepi64_si128(_mm_and_si128(x, mask32), _mm_set_epi64x(0, static_cast<long long>(kFold64)), 0x00),
      _mm_srli_si128(x, 4));
  // Barrett reduction to the 32-bit remainder.
  const __m128i barrett = _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kPolynomial));
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10), mask32);
  t = _mm_clmulepi64_si128(t, barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

#endif

}  // namespace

#if MORVIK_HOST
void LimitCrc32Method(int limit) { g_methodLimit = limit; }
const char* LastCrc32Method() { return g_lastMethod; }
#endif

uint32_t Crc32UpdateBytewise(uint32_t crc, const uint8_t* bytes, uint32_t length) {
  const uint32_t* t = Tables().entry[0];
  for (uint32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, uint32_t length) {
  MORVIK_CRC32_RECORD("tables");
#if MORVIK_CRC32_CLMUL
  if (length >= 64 && g_methodLimit < 2 && HasProcessorFeature(kCarryLessMultiply)) {
    MORVIK_CRC32_RECORD("folding");
    const uint32_t blocks = length / 16;
    crc = Crc32Fold(crc, bytes, blocks);
    bytes += blocks * 16;
    length -= blocks * 16;
  }
#endif
  return Crc32UpdateSliced(crc, bytes, length);
}

}  // namespace morvik
