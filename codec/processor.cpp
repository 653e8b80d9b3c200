#include "codec/processor.h"

#ifdef RIMO_CODEC_X86
#include <cpuid.h>

namespace rimo::codec {

// LZCNT is asked of the processor itself: not every compiler knows it by name, and without it
// the instruction runs as BSR and counts wrongly.
bool HasBmi2AndLzcnt() {
  static const bool present = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5));
    return lzcnt && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("ssse3");
  }();
  return present;
}

}  // namespace rimo::codec
#endif

#if defined(__x86_64__)
namespace rimo::codec {

bool HasAvx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}

}  // namespace rimo::codec
#endif
