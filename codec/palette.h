// A 16-colour palette as a Pi file stores it, the form every part of the program keeps it in: red,
// green, blue per colour, 8 bits each, colour 0 first (a PNG's PLTE lists it so, and the palette
// ports read it back so).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rimo::codec {

constexpr std::size_t kPaletteColours = 16;
constexpr std::size_t kPaletteBytes = 3 * kPaletteColours;

using Palette = std::array<std::uint8_t, kPaletteBytes>;

// The Pi format's default palette: the palette of a file that stores none, and of a screen that
// was never saved. Colour bit 0 is blue, bit 1 red, bit 2 green, bit 3 intensity; 8 is black.
// clang-format off
inline constexpr Palette kDefaultPalette = {
    0x00, 0x00, 0x00,  0x00, 0x00, 0x70,  0x70, 0x00, 0x00,  0x70, 0x00, 0x70,
    0x00, 0x70, 0x00,  0x00, 0x70, 0x70,  0x70, 0x70, 0x00,  0x70, 0x70, 0x70,
    0x00, 0x00, 0x00,  0x00, 0x00, 0xF0,  0xF0, 0x00, 0x00,  0xF0, 0x00, 0xF0,
    0x00, 0xF0, 0x00,  0x00, 0xF0, 0xF0,  0xF0, 0xF0, 0x00,  0xF0, 0xF0, 0xF0,
};
// clang-format on

}  // namespace rimo::codec
