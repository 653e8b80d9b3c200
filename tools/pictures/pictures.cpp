/*
 * Draws pictures as one palette index per pixel, row by row, and pairs each with a palette. Every
 * generator starts from Blank, which sizes the pixel array, and then fills it in place. The test
 * card and the scene follow from width and height alone, with Dither mixing two palette entries
 * where a gradient is wanted; the noise and the runs also depend on a seed. All indices stay
 * within 0 to 15, as both palettes have sixteen entries.
 */
#include "tools/pictures/pictures.h"

#include <cmath>
#include <random>

namespace rimo::pictures {
namespace {

codec::Picture Blank(std::uint16_t width, std::uint16_t height) {
  codec::Picture p;
  p.width = width;
  p.height = height;
  // Widened before multiplying, because the product of two 16-bit sizes can exceed an int.
  p.pixels.assign(std::size_t{width} * height, 0);
  return p;
}

// The 4 x 4 ordered-dither threshold, 0..15.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Picks between two colours by a level 0..16 and the dither threshold at (x, y).
std::uint8_t Dither(std::uint8_t dark, std::uint8_t light, int level, int x, int y) {
  // Level 0 always gives `dark` and 16 always `light`; level 8 beats the thresholds 0 to 7, which
  // is half of each 4 x 4 cell. The masks repeat the cell across the picture.
  return level > kBayer[y & 3][x & 3] ? light : dark;
}

}  // namespace

codec::Palette TestCardPalette() {
  codec::Palette pal = codec::kDefaultPalette;
  pal[3 * 8] = pal[3 * 8 + 1] = pal[3 * 8 + 2] = 0x40;  // a dark grey in place of the second black
  return pal;
}

codec::Palette ScenePalette() {
  static constexpr std::uint8_t kColours[16][3] = {
      {0x00, 0x00, 0x00}, {0x10, 0x20, 0x60}, {0x20, 0x40, 0x90}, {0x40, 0x70, 0xC0},
      {0x70, 0xA0, 0xE0}, {0xB0, 0xD0, 0xF0}, {0xF0, 0xF0, 0xD0}, {0xF0, 0xD0, 0x40},
      {0xF0, 0x90, 0x20}, {0xC0, 0x50, 0x20}, {0x20, 0x50, 0x20}, {0x30, 0x80, 0x30},
      {0x60, 0xB0, 0x40}, {0x50, 0x40, 0x30}, {0x90, 0x80, 0x60}, {0xF0, 0xF0, 0xF0}};
  codec::Palette pal{};
  for (int c = 0; c < 16; ++c)
    for (int k = 0; k < 3; ++k) pal[3 * c + k] = kColours[c][k];
  return pal;
}

NamedPicture TestCard(std::uint16_t width, std::uint16_t height) {
  NamedPicture out{"testcard", Blank(width, height), TestCardPalette()};
  auto& px = out.picture.pixels;
  const double cx = width / 2.0, cy = height / 2.0;
  const double radius = std::min(width, height) * 0.42;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t c;
      // At height 400 the bars take rows 0 to 79 and the wedge rows 335 to 399; the checker fills
      // what lies between.
      if (y < height / 5) {
        c = static_cast<std::uint8_t>(x * 16 / width);  // bars of all sixteen colours
      } else if (y > height - height / 6) {
        // Seventeen steps, so the wedge reaches both level 0 and level 16, pure black and pure
        // white.
        const int level = x * 17 / width;  // grey wedge, dithered between black and white
        c = Dither(0, 15, level, x, y);
      } else {
        // Later assignments win: grid lines cover the checker, the two rings cover the grid, and
        // the centre cross covers them all.
        c = ((x / 32 + y / 32) % 2) ? 1 : 8;  // checker background
        if (x % 64 == 0 || y % 64 == 0) c = 7;
        const double d = std::hypot(x - cx, y - cy);
        if (std::fabs(d - radius) < 2.0 || std::fabs(d - radius * 0.5) < 1.5) c = 15;
        if (std::abs(x - static_cast<int>(cx)) < 2 || std::abs(y - static_cast<int>(cy)) < 2)
          c = 14;
      }
      px[std::size_t{static_cast<unsigned>(y)} * width + x] = c;
    }
  }
  return out;
}

NamedPicture DitheredScene(std::uint16_t width, std::uint16_t height) {
  NamedPicture out{"scene", Blank(width, height), ScenePalette()};
  auto& px = out.picture.pixels;
  const double horizon = height * 0.55;
  const double sunX = width * 0.7, sunY = height * 0.3, sunR = std::min(width, height) * 0.09;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t c;
      // Two sine waves shape the ridge. Rows count downwards, so a smaller value is a higher hill:
      // at height 400 the horizon is 220 and the ridge stays between 104 and 240.
      const double hill = horizon - height * 0.12 * (1 + std::sin(x * 6.283 / width * 2.5)) -
                          height * 0.05 * std::sin(x * 6.283 / width * 7 + 1);
      // Tested first, so the sun is drawn over sky and hills alike. The level grows from 0 at the
      // centre to 15 at the rim, fading colour 7 into 8.
      if (std::hypot(x - sunX, y - sunY) < sunR) {
        const int level = static_cast<int>(16 * std::hypot(x - sunX, y - sunY) / sunR);
        c = Dither(7, 8, level, x, y);
      } else if (y < hill) {
        // sky: four blues from the top down
        const double t = y / hill * 4.0;
        // The whole part of t picks the pair of blues and the fraction mixes them: t = 2.5 gives
        // band 2, colours 3 and 4 at level 8. The limit of 3 keeps the pair within colours 1 to 5.
        const int band = std::min(3, static_cast<int>(t));
        c = Dither(static_cast<std::uint8_t>(1 + band), static_cast<std::uint8_t>(2 + band),
                   static_cast<int>((t - band) * 16), x, y);
      } else if (y < horizon + height * 0.05) {
        // Runs from colour 12 at the ridge towards 10 at the foot. The added 1 keeps the divisor
        // above zero where the ridge dips to the foot, and t below 16.
        const double t = (y - hill) / (horizon + height * 0.05 - hill + 1) * 16;
        c = Dither(12, 10, static_cast<int>(t), x, y);
      } else {
        // water with ripples mirroring the sky
        const double ripple = std::sin(y * 0.9 + std::sin(x * 0.05) * 3);
        // A ripple between -1 and 1 gives levels 1 to 15, so both blues stay present.
        c = Dither(2, 3, static_cast<int>(8 + ripple * 7), x, y);
        // The sun's reflection: only on ripple crests, in a strip that narrows towards the bottom
        // edge.
        if (std::fabs(x - sunX) < sunR * (1.2 - (y - horizon) / height) && ripple > 0.6) c = 7;
      }
      px[std::size_t{static_cast<unsigned>(y)} * width + x] = c;
    }
  }
  return out;
}

NamedPicture Noise(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
  NamedPicture out{"noise", Blank(width, height), TestCardPalette()};
  std::mt19937 random(seed);
  // Taking the generator's raw output keeps the picture the same for a given seed on every
  // standard library, which the library's distributions would not promise.
  for (auto& p : out.picture.pixels) p = static_cast<std::uint8_t>(random() & 15);
  return out;
}

NamedPicture Runs(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
  NamedPicture out{"runs", Blank(width, height), TestCardPalette()};
  std::mt19937 random(seed);
  std::size_t i = 0;
  auto& px = out.picture.pixels;
  while (i < px.size()) {
    const std::uint8_t c = static_cast<std::uint8_t>(random() & 15);
    // 1 to 48 pixels. Runs carry on across row ends, and neighbours may draw the same colour and
    // merge into a longer one.
    const std::size_t run = 1 + random() % 48;
    // The second condition cuts the last run off at the end of the picture.
    for (std::size_t k = 0; k < run && i < px.size(); ++k) px[i++] = c;
  }
  return out;
}

}  // namespace rimo::pictures
