// What the processor offers beyond the base instruction set. On x86-64 the codec uses SSE2 (which
// every such processor has) and builds its stream loops twice, once for processors with BMI1,
// BMI2 and LZCNT (shifts by amounts known only at run time and counts of leading or trailing bits
// are then one simple instruction each) and SSSE3 (byte shuffles), and the encoder's equality
// masks once more for AVX2, each chosen at run time. Elsewhere only the plain loops are built,
// in portable code. RIMO_PLAIN_LOOPS builds the plain loops only and RIMO_NARROW_MASKS leaves
// out the AVX2 masks, so that each is tested on machines that have both.
#pragma once

#if defined(__x86_64__) && !defined(RIMO_PLAIN_LOOPS)
#define RIMO_CODEC_X86 1
#define RIMO_CODEC_BMI2_TARGET gnu::target("bmi,bmi2,lzcnt,ssse3")
#if !defined(RIMO_NARROW_MASKS)
#define RIMO_CODEC_AVX2_MASKS 1
#define RIMO_CODEC_AVX2_TARGET gnu::target("avx2")
#endif

namespace rimo::codec {

// Asked of the processor once (SSSE3 too, which every processor with BMI2 has).
bool HasBmi2AndLzcnt();

}  // namespace rimo::codec
#endif

#if defined(__x86_64__)
namespace rimo::codec {

// Whether the processor (and its operating system) runs AVX2 code; asked once.
bool HasAvx2();

}  // namespace rimo::codec
#endif
