// Whole Pi pictures in memory for the tests, through the Pi library's interface as any program
// uses it: a picture with everything a header holds encoded to a file, and a file decoded to its
// pixels and header.
#pragma once

#include <rimo/pi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/pi_library.h"

namespace rimo::test {

struct PiPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width x height indices, row after row
  std::array<std::uint8_t, 48> palette{};
  bool storesPalette = true;  // false: the file stores none (the default palette applies)
  std::string comment;        // Shift-JIS
  std::int16_t x = 0;
  std::int16_t y = 0;
  bool is200Line = false;
};

// A picture of `pixels` (width x height indices) with `palette` stored and what else the header
// may hold.
inline PiPicture PictureOf(std::uint32_t width, std::uint32_t height,
                           std::vector<std::uint8_t> pixels,
                           std::span<const std::uint8_t, 48> palette, std::string comment = "",
                           std::int16_t x = 0, std::int16_t y = 0, bool is200Line = false) {
  PiPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels = std::move(pixels);
  std::copy(palette.begin(), palette.end(), picture.palette.begin());
  picture.comment = std::move(comment);
  picture.x = x;
  picture.y = y;
  picture.is200Line = is200Line;
  return picture;
}

// Runs of random colours with some noise between them, seeded: copies and colour runs both.
inline std::vector<std::uint8_t> RunsOfColours(std::uint32_t width, std::uint32_t height,
                                               std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height);
  std::uint8_t colour = 0;
  for (std::uint8_t& p : pixels) {
    if (random() % 5 == 0) colour = static_cast<std::uint8_t>(random() & 15);
    p = colour;
  }
  return pixels;
}

// The file the library writes for `picture`.
inline std::vector<std::uint8_t> EncodePi(const PiPicture& picture) {
  rimo_pi_image image = pi::ImageOf(picture.width, picture.height, picture.pixels.data(),
                                    picture.storesPalette ? picture.palette.data() : nullptr);
  image.comment = picture.comment.empty() ? nullptr : picture.comment.data();
  image.comment_size = picture.comment.size();
  image.x = picture.x;
  image.y = picture.y;
  image.is_200_line = picture.is200Line ? 1 : 0;
  std::vector<std::uint8_t> file;
  const int status = pi::EncodeInto(image, file);
  EXPECT_EQ(status, RIMO_PI_OK) << rimo_pi_strerror(status);
  return file;
}

// Writes the library's file for `picture` to `path`; false when it could not be written whole.
inline bool WritePi(const std::filesystem::path& path, const PiPicture& picture) {
  const std::vector<std::uint8_t> file = EncodePi(picture);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return !file.empty() && out.good();
}

struct DecodedPi {
  int status = RIMO_PI_ERROR_ARGUMENT;  // of the header read, then of the decode
  std::string message;                  // the library's reason, when status is not RIMO_PI_OK
  bool truncated = false;
  rimo_pi_info info{};  // its comment pointers are not kept: see `comment`
  std::string comment;  // the stored bytes
  std::string commentUtf8;
  std::vector<std::uint8_t> pixels;  // width x height indices
};

// Reads and decodes `file` with `flags` (RIMO_PI_ALLOW_TRUNCATED or 0).
inline DecodedPi DecodePi(std::span<const std::uint8_t> file, unsigned flags = 0) {
  DecodedPi decoded;
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  decoded.status = rimo_pi_read_header(decoder, file.data(), file.size(), 0);
  if (decoded.status == RIMO_PI_OK) {
    decoded.info = *rimo_pi_get_info(decoder);
    decoded.comment.assign(decoded.info.comment, decoded.info.comment_size);
    decoded.commentUtf8 = decoded.info.comment_utf8;
    decoded.info.comment = decoded.info.comment_utf8 = nullptr;
    decoded.pixels.resize(std::size_t{decoded.info.width} * decoded.info.height);
    decoded.status =
        rimo_pi_decode_indexed(decoder, decoded.pixels.data(), decoded.info.width, flags);
    decoded.truncated = rimo_pi_truncated(decoder) != 0;
  }
  decoded.message = rimo_pi_decoder_message(decoder);
  rimo_pi_decoder_free(decoder);
  return decoded;
}

}  // namespace rimo::test
