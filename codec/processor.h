// What the processor offers beyond the base instruction set. On x86 the codec's stream loops are
// built twice, once for processors with BMI1, BMI2 and LZCNT (shifts by amounts known only at run
// time and counts of leading or trailing bits are then one simple instruction each) and SSSE3
// (byte shuffles), chosen at run time. RIMO_PLAIN_LOOPS builds the plain loops only, so that
// they are tested on machines that have both.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && !defined(RIMO_PLAIN_LOOPS)
#define RIMO_CODEC_BMI2_LOOPS 1
#define RIMO_CODEC_BMI2_TARGET gnu::target("bmi,bmi2,lzcnt,ssse3")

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
