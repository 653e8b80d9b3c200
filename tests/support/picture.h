// Whole pictures for the tests, one byte per pixel as the codec keeps them: drawn from a colour
// function, and read back pixel by pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/pi/picture_io.h"

namespace rimo::test {

// A width x height picture whose pixel (x, y) is colour(x, y), stored as given.
template <class Colour>
codec::Picture MakePicture(int width, int height, Colour colour) {
  codec::Picture picture{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), {}};
  picture.pixels.resize(std::size_t(width) * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      picture.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
          static_cast<std::uint8_t>(colour(x, y));
  }
  return picture;
}

inline std::uint8_t At(const codec::Picture& picture, int x, int y) {
  return picture.pixels[std::size_t(y) * picture.width + std::size_t(x)];
}

// Colour 0 outside the picture.
inline std::uint8_t AtOrZero(const codec::Picture& picture, int x, int y) {
  return x < 0 || x >= picture.width || y < 0 || y >= picture.height ? 0 : At(picture, x, y);
}

}  // namespace rimo::test
