// Pixels between one byte per pixel and planar form, eight or thirty-two at a time. Plane p holds
// bit p of each pixel's colour, eight pixels to a byte, the first pixel in bit 7; a group is the
// four plane bytes of eight pixels.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/processor.h"
#include "platform/plane_bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define RIMO_PLANAR_AVX2 1
#endif

namespace rimo::display::planar {

constexpr int kPlanes = 4;
constexpr int kPixelsPerGroup = 8;

// Bytes of a plane row, or plane groups of a stored row, for a line of `width` pixels.
constexpr int GroupsFor(int width) { return (width + kPixelsPerGroup - 1) / kPixelsPerGroup; }

// The four plane bytes of one group of eight pixels, plane 0 first.
struct Group {
  std::uint8_t plane[kPlanes];
};

// Eight pixel bytes with the colour in the high four bits (the decoder's colour x 16).
inline Group PackHighColours(const std::uint8_t* pixels) {
  const std::uint64_t eight = platform::LoadPixels(pixels);
  return Group{{platform::CollectPlaneBit(eight, 4), platform::CollectPlaneBit(eight, 5),
                platform::CollectPlaneBit(eight, 6), platform::CollectPlaneBit(eight, 7)}};
}

// Four neighbouring groups, plane by plane: byte k of plane[p] (counted from the low end) is
// plane p's byte of the k-th group.
struct GroupQuad {
  std::uint32_t plane[kPlanes];
};

// One plane's bytes of the four groups, the first group's first.
inline void StorePlaneOfQuad(const GroupQuad& quad, int p, std::uint8_t* out) {
  std::uint32_t value = quad.plane[p];
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  std::memcpy(out, &value, sizeof value);
}

inline Group GroupOf(const GroupQuad& quad, int k) {
  auto byte = [&](int p) { return static_cast<std::uint8_t>(quad.plane[p] >> (8 * k)); };
  return Group{{byte(0), byte(1), byte(2), byte(3)}};
}

// Thirty-two pixel bytes, colour x 16, as four groups: four PackHighColours, put together.
inline GroupQuad PackHighColoursQuadPortable(const std::uint8_t* pixels) {
  GroupQuad quad{};
  for (int k = 0; k < 4; ++k) {
    const Group group = PackHighColours(pixels + k * kPixelsPerGroup);
    for (int p = 0; p < kPlanes; ++p) quad.plane[p] |= std::uint32_t{group.plane[p]} << (8 * k);
  }
  return quad;
}

#if defined(__SSE2__)
namespace detail {
// The sign bits of sixteen pixel bytes, one plane at a time: bit i of planes[p] is colour bit p
// of pixel i, the pixels of each group of eight taken last to first.
inline void SignMasks(const std::uint8_t* pixels, unsigned planes[kPlanes]) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  // Reverse each group's eight bytes, so that its first pixel lands in the mask's bit 7.
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  planes[3] = static_cast<unsigned>(_mm_movemask_epi8(v));
  planes[2] = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi64(v, 1)));
  planes[1] = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi64(v, 2)));
  planes[0] = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi64(v, 3)));
}
}  // namespace detail

// The same with SSE2: the byte sign mask collects one colour bit of sixteen pixels at once.
inline GroupQuad PackHighColoursQuadSse2(const std::uint8_t* pixels) {
  unsigned front[kPlanes], back[kPlanes];
  detail::SignMasks(pixels, front);
  detail::SignMasks(pixels + 2 * kPixelsPerGroup, back);
  GroupQuad quad;
  for (int p = 0; p < kPlanes; ++p) quad.plane[p] = front[p] | (back[p] << 16);
  return quad;
}
#endif

inline GroupQuad PackHighColoursQuad(const std::uint8_t* pixels) {
#if defined(__SSE2__)
  return PackHighColoursQuadSse2(pixels);
#else
  return PackHighColoursQuadPortable(pixels);
#endif
}

// The packer of four groups that the build chose: SSE2 where present, else the portable form.
struct PackQuadBaseline {
  GroupQuad operator()(const std::uint8_t* pixels) const { return PackHighColoursQuad(pixels); }
};

#if defined(RIMO_PLANAR_AVX2)
// The same with AVX2, for processors that have it (HasAvx2): the thirty-two pixel bytes in one
// register, each group's eight bytes reversed by one shuffle, one sign mask per plane. Only code
// compiled for AVX2 may call it.
[[gnu::target("avx2")]] inline GroupQuad PackHighColoursQuadAvx2(const std::uint8_t* pixels) {
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                           7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i v = _mm256_shuffle_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)), reverse);
  // Each byte added to itself moves the next colour bit to the sign: additions run on more of
  // the processor's vector units than shifts, which would queue with the sign masks.
  const __m256i v2 = _mm256_add_epi8(v, v);
  const __m256i v4 = _mm256_add_epi8(v2, v2);
  const __m256i v8 = _mm256_add_epi8(v4, v4);
  GroupQuad quad;
  quad.plane[3] = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  quad.plane[2] = static_cast<std::uint32_t>(_mm256_movemask_epi8(v2));
  quad.plane[1] = static_cast<std::uint32_t>(_mm256_movemask_epi8(v4));
  quad.plane[0] = static_cast<std::uint32_t>(_mm256_movemask_epi8(v8));
  return quad;
}

// Sixteen groups (128 pixel bytes, colour x 16) with AVX2 (HasAvx2): each plane's sixteen bytes
// in one register, group 0's first, from four packs of four groups.
struct PlanesOfSixteen {
  __m128i plane[kPlanes];
};
[[gnu::target("avx2")]] inline PlanesOfSixteen PackHighColoursSixteenAvx2(
    const std::uint8_t* pixels) {
  GroupQuad quads[4];
  for (int k = 0; k < 4; ++k) quads[k] = PackHighColoursQuadAvx2(pixels + 32 * k);
  PlanesOfSixteen out;
  for (int p = 0; p < kPlanes; ++p) {
    const std::uint64_t front = quads[0].plane[p] | std::uint64_t{quads[1].plane[p]} << 32;
    const std::uint64_t back = quads[2].plane[p] | std::uint64_t{quads[3].plane[p]} << 32;
    out.plane[p] = _mm_set_epi64x(static_cast<long long>(back), static_cast<long long>(front));
  }
  return out;
}

struct PackQuadAvx2 {
  [[gnu::target("avx2")]] GroupQuad operator()(const std::uint8_t* pixels) const {
    return PackHighColoursQuadAvx2(pixels);
  }
};

// Whether this processor (and its operating system) runs AVX2 code.
using codec::HasAvx2;
#else
inline bool HasAvx2() { return false; }
#endif

// The first `count` (1..7) pixels of a partial group; the remaining bits are 0.
inline Group PackHighColoursPartial(const std::uint8_t* pixels, int count) {
  std::uint8_t eight[kPixelsPerGroup] = {};
  std::memcpy(eight, pixels, static_cast<std::size_t>(count));
  return PackHighColours(eight);
}

// Packs a line of `width` pixels (colour x 16) from its start: putQuad(g, packQuad(...)) for
// groups g to g + 3 while four whole groups are left, then putGroup(g, group) for each group
// after them, a partial last group zero-padded. Always inlined, so that a caller compiled for
// AVX2 runs it all with AVX2.
template <class PackQuad, class PutQuad, class PutGroup>
[[gnu::always_inline]] inline void PackLineWith(PackQuad packQuad, const std::uint8_t* pixels,
                                                int width, PutQuad&& putQuad,
                                                PutGroup&& putGroup) {
  const int full = width / kPixelsPerGroup;
  int g = 0;
  for (; g + 4 <= full; g += 4) putQuad(g, packQuad(pixels + g * kPixelsPerGroup));
  for (; g < full; ++g) putGroup(g, PackHighColours(pixels + g * kPixelsPerGroup));
  if (const int rest = width % kPixelsPerGroup; rest != 0) {
    putGroup(g, PackHighColoursPartial(pixels + g * kPixelsPerGroup, rest));
  }
}

// Stored groups from plane rows: `groups` groups of four plane rows `stride` bytes apart (plane
// p's row p x stride bytes on) into `out`, group g's four plane bytes, plane 0 first, at 4g.
inline void InterleavePlaneRowsPortable(const std::uint8_t* planes, int stride, int groups,
                                        std::uint8_t* out) {
  for (int g = 0; g < groups; ++g) {
    for (int p = 0; p < kPlanes; ++p) out[kPlanes * g + p] = planes[p * stride + g];
  }
}

#if defined(__SSE2__)
// Sixteen stored groups (64 bytes at `out`) from the sixteen bytes of each plane: the four planes'
// bytes zipped in pairs, then the pairs zipped.
inline void ZipSixteenGroups(__m128i p0, __m128i p1, __m128i p2, __m128i p3, std::uint8_t* out) {
  auto put = [&](int g, __m128i four) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kPlanes * g), four);
  };
  const __m128i front01 = _mm_unpacklo_epi8(p0, p1), back01 = _mm_unpackhi_epi8(p0, p1);
  const __m128i front23 = _mm_unpacklo_epi8(p2, p3), back23 = _mm_unpackhi_epi8(p2, p3);
  put(0, _mm_unpacklo_epi16(front01, front23));
  put(4, _mm_unpackhi_epi16(front01, front23));
  put(8, _mm_unpacklo_epi16(back01, back23));
  put(12, _mm_unpackhi_epi16(back01, back23));
}

// The same with SSE2: sixteen groups a step, zipped so; eight groups once when that many are
// left, the rest one by one.
inline void InterleavePlaneRowsSse2(const std::uint8_t* planes, int stride, int groups,
                                    std::uint8_t* out) {
  auto at = [&](int p, int g) { return reinterpret_cast<const __m128i*>(planes + p * stride + g); };
  auto put = [&](int g, __m128i four) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kPlanes * g), four);
  };
  int g = 0;
  for (; g + 16 <= groups; g += 16) {
    ZipSixteenGroups(_mm_loadu_si128(at(0, g)), _mm_loadu_si128(at(1, g)),
                     _mm_loadu_si128(at(2, g)), _mm_loadu_si128(at(3, g)), out + kPlanes * g);
  }
  if (g + 8 <= groups) {
    const __m128i pairs01 = _mm_unpacklo_epi8(_mm_loadl_epi64(at(0, g)), _mm_loadl_epi64(at(1, g)));
    const __m128i pairs23 = _mm_unpacklo_epi8(_mm_loadl_epi64(at(2, g)), _mm_loadl_epi64(at(3, g)));
    put(g, _mm_unpacklo_epi16(pairs01, pairs23));
    put(g + 4, _mm_unpackhi_epi16(pairs01, pairs23));
    g += 8;
  }
  InterleavePlaneRowsPortable(planes + g, stride, groups - g, out + kPlanes * g);
}
#endif

inline void InterleavePlaneRows(const std::uint8_t* planes, int stride, int groups,
                                std::uint8_t* out) {
#if defined(__SSE2__)
  InterleavePlaneRowsSse2(planes, stride, groups, out);
#else
  InterleavePlaneRowsPortable(planes, stride, groups, out);
#endif
}

// Eight pixel bytes holding colours 0..15 (the encoder's form) from the four plane bytes.
inline void UnpackLowColours(const Group& group, std::uint8_t* pixels) {
  platform::UnpackPlaneBytes(group.plane[0], group.plane[1], group.plane[2], group.plane[3],
                             pixels);
}

// Four neighbouring groups from their plane bytes: planes[p] points at plane p's four bytes, the
// first group's first; thirty-two pixel bytes holding colours 0..15.
inline void UnpackLowColoursQuadPortable(const std::uint8_t* const planes[kPlanes],
                                         std::uint8_t* pixels) {
  for (int k = 0; k < 4; ++k) {
    UnpackLowColours({{planes[0][k], planes[1][k], planes[2][k], planes[3][k]}},
                     pixels + k * kPixelsPerGroup);
  }
}

#if defined(__SSE2__)
// The same with SSE2. Each half of the register holds two groups as an 8 x 8 bit matrix: bytes 0
// to 3 the first group's planes 3, 2, 1, 0, bytes 4 to 7 the second's. Reflected in its
// anti-diagonal (three swaps of bit blocks), byte j holds pixel j of the first group in its high
// four bits and of the second group in its low four bits.
inline void UnpackLowColoursQuadSse2(const std::uint8_t* const planes[kPlanes],
                                     std::uint8_t* pixels) {
  auto four = [](const std::uint8_t* bytes) {
    std::int32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return _mm_cvtsi32_si128(value);
  };
  auto blocks = [](std::uint64_t mask) { return _mm_set1_epi64x(static_cast<long long>(mask)); };
  __m128i x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(four(planes[3]), four(planes[2])),
                                 _mm_unpacklo_epi8(four(planes[1]), four(planes[0])));
  __m128i t = _mm_xor_si128(x, _mm_slli_epi64(x, 36));
  x = _mm_xor_si128(x, _mm_and_si128(blocks(0xF0F0F0F00F0F0F0F),
                                     _mm_xor_si128(t, _mm_srli_epi64(x, 36))));
  t = _mm_and_si128(blocks(0xCCCC0000CCCC0000), _mm_xor_si128(x, _mm_slli_epi64(x, 18)));
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_srli_epi64(t, 18)));
  t = _mm_and_si128(blocks(0xAA00AA00AA00AA00), _mm_xor_si128(x, _mm_slli_epi64(x, 9)));
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_srli_epi64(t, 9)));
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m128i even = _mm_and_si128(_mm_srli_epi16(x, 4), low);  // groups 0 and 2
  const __m128i odd = _mm_and_si128(x, low);                      // groups 1 and 3
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), _mm_unpacklo_epi64(even, odd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 16), _mm_unpackhi_epi64(even, odd));
}
#endif

#if defined(RIMO_PLANAR_AVX2)
// Eight neighbouring groups with AVX2 (HasAvx2): planes[p] points at plane p's eight bytes, the
// first group's first; sixty-four pixel bytes holding colours 0..15. Each half of the register
// holds four groups as the SSE2 form's register does, and goes through the same three swaps; the
// halves' results are put back in order at the end. Only code compiled for AVX2 may call it.
[[gnu::target("avx2")]] inline void UnpackLowColoursOctetAvx2(
    const std::uint8_t* const planes[kPlanes], std::uint8_t* pixels) {
  __m128i eight[kPlanes];
  for (int p = 0; p < kPlanes; ++p) {
    eight[p] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes[p]));
  }
  const __m256i blocks4 = _mm256_set1_epi64x(static_cast<long long>(0xF0F0F0F00F0F0F0F));
  const __m256i blocks2 = _mm256_set1_epi64x(static_cast<long long>(0xCCCC0000CCCC0000));
  const __m256i blocks1 = _mm256_set1_epi64x(static_cast<long long>(0xAA00AA00AA00AA00));
  const __m128i planes32 = _mm_unpacklo_epi8(eight[3], eight[2]);
  const __m128i planes10 = _mm_unpacklo_epi8(eight[1], eight[0]);
  __m256i x = _mm256_set_m128i(_mm_unpackhi_epi16(planes32, planes10),
                               _mm_unpacklo_epi16(planes32, planes10));
  __m256i t = _mm256_xor_si256(x, _mm256_slli_epi64(x, 36));
  x = _mm256_xor_si256(x, _mm256_and_si256(blocks4,
                                           _mm256_xor_si256(t, _mm256_srli_epi64(x, 36))));
  t = _mm256_and_si256(blocks2, _mm256_xor_si256(x, _mm256_slli_epi64(x, 18)));
  x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_srli_epi64(t, 18)));
  t = _mm256_and_si256(blocks1, _mm256_xor_si256(x, _mm256_slli_epi64(x, 9)));
  x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_srli_epi64(t, 9)));
  const __m256i low = _mm256_set1_epi8(0x0F);
  const __m256i even = _mm256_and_si256(_mm256_srli_epi16(x, 4), low);  // groups 0, 2, 4, 6
  const __m256i odd = _mm256_and_si256(x, low);                         // groups 1, 3, 5, 7
  const __m256i front = _mm256_unpacklo_epi64(even, odd);  // groups 0, 1 and 4, 5
  const __m256i back = _mm256_unpackhi_epi64(even, odd);   // groups 2, 3 and 6, 7
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels),
                      _mm256_permute2x128_si256(front, back, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + 32),
                      _mm256_permute2x128_si256(front, back, 0x31));
}
#endif

inline void UnpackLowColoursQuad(const std::uint8_t* const planes[kPlanes], std::uint8_t* pixels) {
#if defined(__SSE2__)
  UnpackLowColoursQuadSse2(planes, pixels);
#else
  UnpackLowColoursQuadPortable(planes, pixels);
#endif
}

// The first `count` (1..7) pixels of a partial group, from the top bits of the plane bytes.
inline void UnpackLowColoursPartial(const Group& group, std::uint8_t* pixels, int count) {
  std::uint8_t eight[kPixelsPerGroup];
  UnpackLowColours(group, eight);
  std::memcpy(pixels, eight, static_cast<std::size_t>(count));
}

}  // namespace rimo::display::planar
