// Eight pixels at a time between one byte per pixel and planar form. Plane p holds bit p of each
// pixel's colour, eight pixels to a byte, the first pixel in bit 7.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace rimo::display::planar {

constexpr int kPlanes = 4;
constexpr int kPixelsPerGroup = 8;

// Bytes of a plane row, or plane groups of a stored row, for a line of `width` pixels.
constexpr int GroupsFor(int width) { return (width + kPixelsPerGroup - 1) / kPixelsPerGroup; }

// The four plane bytes of one group of eight pixels, plane 0 first.
struct Group {
  std::uint8_t plane[kPlanes];
};

namespace detail {
constexpr std::uint64_t kLowBitOfEachByte = 0x0101010101010101;
// Multiplying bits that stand at bit 0 of bytes 0..7 by this brings byte i's bit to bit 63 - i;
// no two partial products meet, so nothing carries.
constexpr std::uint64_t kCollect = 0x8040201008040201;
// Byte i of this keeps bit 7 - i of a byte copied into every byte.
constexpr std::uint64_t kSpreadMask = 0x0102040810204080;
constexpr std::uint64_t kSevenBits = 0x7F7F7F7F7F7F7F7F;

// Eight bytes with the first one in the low byte, whatever the machine's byte order.
inline std::uint64_t LoadEight(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    value = __builtin_bswap64(value);
  }
  return value;
}

inline void StoreEight(std::uint8_t* bytes, std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::big) {
    value = __builtin_bswap64(value);
  }
  std::memcpy(bytes, &value, sizeof value);
}

// One plane byte from eight pixel bytes, taking bit `bit` of each.
inline std::uint8_t CollectBit(std::uint64_t pixels, int bit) {
  return static_cast<std::uint8_t>((((pixels >> bit) & kLowBitOfEachByte) * kCollect) >> 56);
}

// One plane byte spread over eight bytes: pixel i's bit at bit 0 of byte i.
inline std::uint64_t SpreadBits(std::uint8_t plane) {
  const std::uint64_t kept = (plane * kLowBitOfEachByte) & kSpreadMask;
  return ((kept + kSevenBits) >> 7) & kLowBitOfEachByte;
}
}  // namespace detail

// Eight pixel bytes with the colour in the high four bits (the decoder's colour x 16).
inline Group PackHighColours(const std::uint8_t* pixels) {
  const std::uint64_t eight = detail::LoadEight(pixels);
  return Group{{detail::CollectBit(eight, 4), detail::CollectBit(eight, 5),
                detail::CollectBit(eight, 6), detail::CollectBit(eight, 7)}};
}

// The first `count` (1..7) pixels of a partial group; the remaining bits are 0.
inline Group PackHighColoursPartial(const std::uint8_t* pixels, int count) {
  std::uint8_t eight[kPixelsPerGroup] = {};
  std::memcpy(eight, pixels, static_cast<std::size_t>(count));
  return PackHighColours(eight);
}

// Eight pixel bytes holding colours 0..15 (the encoder's form) from the four plane bytes.
inline void UnpackLowColours(const Group& group, std::uint8_t* pixels) {
  const std::uint64_t eight = detail::SpreadBits(group.plane[0]) |
                              (detail::SpreadBits(group.plane[1]) << 1) |
                              (detail::SpreadBits(group.plane[2]) << 2) |
                              (detail::SpreadBits(group.plane[3]) << 3);
  detail::StoreEight(pixels, eight);
}

// The first `count` (1..7) pixels of a partial group, from the top bits of the plane bytes.
inline void UnpackLowColoursPartial(const Group& group, std::uint8_t* pixels, int count) {
  std::uint8_t eight[kPixelsPerGroup];
  UnpackLowColours(group, eight);
  std::memcpy(pixels, eight, static_cast<std::size_t>(count));
}

}  // namespace rimo::display::planar
