// Between the four video-memory planes and pixel bytes, eight pixels at a time: plane p holds bit p
// of each pixel's colour, the first pixel in bit 7. Used by the emulated machine and by the
// display's line transfer.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace rimo::platform {

// Byte i of kPlaneSpread[v], counted from the low byte, is bit 7 - i of v: one plane byte spread
// over eight pixel bytes, its first pixel (bit 7) first.
constexpr std::array<std::uint64_t, 256> MakePlaneSpreadTable() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    for (int i = 0; i < 8; ++i) table[v] |= std::uint64_t{(v >> (7 - i)) & 1u} << (8 * i);
  }
  return table;
}
inline constexpr std::array<std::uint64_t, 256> kPlaneSpread = MakePlaneSpreadTable();

// The colours 0..15 of eight pixels from their byte in each of the four planes, plane 0 first;
// through one table load per plane.
inline void UnpackPlaneBytes(std::uint8_t plane0, std::uint8_t plane1, std::uint8_t plane2,
                             std::uint8_t plane3, std::uint8_t* pixels) {
  std::uint64_t eight = kPlaneSpread[plane0] | (kPlaneSpread[plane1] << 1) |
                        (kPlaneSpread[plane2] << 2) | (kPlaneSpread[plane3] << 3);
  if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
  std::memcpy(pixels, &eight, sizeof eight);
}

// Eight pixel bytes as one word, the first pixel in the low byte, whatever the machine's byte order.
inline std::uint64_t LoadPixels(const std::uint8_t* pixels) {
  std::uint64_t value;
  std::memcpy(&value, pixels, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

// One plane byte from eight pixels as LoadPixels gives them: bit `bit` of each, the first pixel in
// bit 7. The masked bits stand at bit 0 of bytes 0..7; the multiplication brings byte i's bit to
// bit 63 - i, and no two partial products meet, so nothing carries.
inline std::uint8_t CollectPlaneBit(std::uint64_t pixels, int bit) {
  constexpr std::uint64_t kLowBitOfEachByte = 0x0101010101010101;
  constexpr std::uint64_t kCollect = 0x8040201008040201;
  return static_cast<std::uint8_t>((((pixels >> bit) & kLowBitOfEachByte) * kCollect) >> 56);
}

}  // namespace rimo::platform
