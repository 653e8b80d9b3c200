// The screen through the palette, row by row.
#include "platform/sdl/screen_pixels.h"

namespace rimo::platform {

std::uint8_t ShownIntensity(std::uint8_t component) {
  // The multiplication copies the high four bits into the low four, which spaces the 16 levels
  // evenly: 8Fh gives 8, then 88h.
  return static_cast<std::uint8_t>((component >> 4) * 17);
}

ArgbPalette ShownPalette(const Palette& palette) {
  ArgbPalette argb{};
  for (std::size_t i = 0; i < argb.size(); ++i) {
    // Three palette bytes make one entry, placed as red, green and blue; the top byte makes it
    // opaque.
    argb[i] = 0xFF000000u | (std::uint32_t{ShownIntensity(palette[3 * i])} << 16) |
              (std::uint32_t{ShownIntensity(palette[3 * i + 1])} << 8) |
              std::uint32_t{ShownIntensity(palette[3 * i + 2])};
  }
  return argb;
}

void ExpandScreen(const Machine& machine, std::uint32_t* out, int pitchPixels) {
  const ArgbPalette argb = ShownPalette(machine.PaletteRegisters());
  std::array<std::uint8_t, kScreenWidth> row{};
  for (int y = 0; y < kScreenHeight; ++y) {
    machine.ExpandIndexedRow(y, row.data());
    std::uint32_t* line = out + static_cast<std::size_t>(y) * pitchPixels;
    // The mask keeps the index inside the 16-entry table.
    for (int x = 0; x < kScreenWidth; ++x) line[x] = argb[row[x] & 15];
  }
}

}  // namespace rimo::platform
