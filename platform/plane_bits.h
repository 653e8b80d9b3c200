// Plane bytes to pixel bytes: the one table behind every step from the four video-memory planes to
// colours, used by the emulated machine's screen readers and by the display's capture.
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

// The colours 0..15 of eight pixels from their byte in each of the four planes, plane 0 first.
inline void UnpackPlaneBytes(std::uint8_t plane0, std::uint8_t plane1, std::uint8_t plane2,
                             std::uint8_t plane3, std::uint8_t* pixels) {
  std::uint64_t eight = kPlaneSpread[plane0] | (kPlaneSpread[plane1] << 1) |
                        (kPlaneSpread[plane2] << 2) | (kPlaneSpread[plane3] << 3);
  if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
  std::memcpy(pixels, &eight, sizeof eight);
}

}  // namespace rimo::platform
