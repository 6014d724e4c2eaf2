#include "stream/processor_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#define MORVIK_PROBE_CARRY_LESS 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define MORVIK_PROBE_WIDE_AND_BMI2 1
#endif

namespace morvik {
namespace {

// CPUID leaf 1, ECX: bit 1 PCLMULQDQ, bit 19 SSE4.1, bit 27 OSXSAVE. Leaf 7: EBX bit 8 BMI2,
// bit 16 AVX-512F, bit 31 AVX-512VL, ECX bit 10 VPCLMULQDQ. The system saves the 512-bit
// registers when XCR0 has bits 1, 2 and 5-7 set.
unsigned Probe() {
  unsigned features = 0;
#if MORVIK_PROBE_CARRY_LESS
  unsigned a = 0, b = 0, c = 0, d = 0;
  const bool leaf1 = __get_cpuid(1, &a, &b, &c, &d) != 0;
  if (leaf1 && (c & (1u << 1)) && (c & (1u << 19))) features |= kCarryLessMultiply;
#if MORVIK_PROBE_WIDE_AND_BMI2
  bool saves512 = leaf1 && (c & (1u << 27));
  if (saves512) {
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    saves512 = (lo & 0xE6) == 0xE6;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    if (b & (1u << 8)) features |= kBmi2;
    if (saves512 && (b & (1u << 16)) && (b & (1u << 31)) && (c & (1u << 10))) features |= kWideCarryLessMultiply;
  }
#endif
#endif
  return features;
}

int g_features = -1;  // asked at the first question

}  // namespace

bool HasProcessorFeature(ProcessorFeature feature) {
  if (g_features < 0) g_features = static_cast<int>(Probe());
  return (static_cast<unsigned>(g_features) & feature) != 0;
}

}  // namespace morvik
