// What the processor offers the faster paths of the CRC and of Inflate, asked once (CPUID). A
// build asks only about the features it has code for; any other reads as absent. No system call
// and no Win32 type: the decoders and the CRC ask it directly.
#pragma once

namespace morvik {

enum ProcessorFeature : unsigned {
  // PCLMULQDQ with SSE4.1: the CRC's carry-less multiplication folding (x86 builds).
  kCarryLessMultiply = 1u << 0,
  // AVX-512F, AVX-512VL and VPCLMULQDQ, with the system saving the 512-bit registers: the same
  // folding four lanes at once (x86-64 outside Windows).
  kWideCarryLessMultiply = 1u << 1,
  // BMI2: Inflate's fast loop with shifts that need no shift-count register (x86-64 outside
  // Windows).
  kBmi2 = 1u << 2,
};

bool HasProcessorFeature(ProcessorFeature feature);

}  // namespace morvik
