// Pictures our own code draws: for the bundled samples, the benchmarks and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/pi_format.h"
#include "display/pi/picture_io.h"

namespace rimo::pictures {

struct NamedPicture {
  std::string name;
  codec::Picture picture;
  codec::Palette palette{};
};

// A test card: colour bars of all sixteen colours, a grid, circles and a gradient band.
NamedPicture TestCard(std::uint16_t width, std::uint16_t height);
// A dithered scene: sky, sun, hills and water, ordered dithering between palette colours.
NamedPicture DitheredScene(std::uint16_t width, std::uint16_t height);
// Random colours, seeded: the format's worst case.
NamedPicture Noise(std::uint16_t width, std::uint16_t height, std::uint32_t seed);
// Random colours in runs of random length: between noise and flat areas.
NamedPicture Runs(std::uint16_t width, std::uint16_t height, std::uint32_t seed);

// A 16-entry palette of smooth colours for the scenes, and the Pi default palette with a dark grey
// for its second black.
codec::Palette ScenePalette();
codec::Palette TestCardPalette();

}  // namespace rimo::pictures
