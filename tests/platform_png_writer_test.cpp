// The converter's PNG writer, read back by libspng: every size, palette and chunk it writes comes
// back as it went in, and pictures it cannot write are refused with a reason.
#include "formats/png_writer.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "formats/png_io.h"

namespace rimo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr PngLimits kAnySize{1, 1u << 20, 1u << 20};

// A picture of runs and noise, so that the stream has both matches and literals, with the facts
// a Pi header carries.
struct Facts {
  std::string comment;  // UTF-8
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  bool tall = false;
};

IndexedPicture MakePicture(std::uint32_t width, std::uint32_t height, unsigned entries,
                           const Facts& facts, std::uint32_t seed) {
  std::mt19937 random(seed);
  IndexedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(std::size_t{width} * height);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = (i / 7) % 3 == 0 ? static_cast<std::uint8_t>(random() % entries)
                                         : static_cast<std::uint8_t>((i / 13) % entries);
  }
  for (auto& c : picture.palette) c = static_cast<std::uint8_t>(random());
  picture.paletteEntries = entries;
  picture.comment = facts.comment;
  picture.hasPosition = facts.position.has_value();
  std::tie(picture.positionX, picture.positionY) = facts.position.value_or(std::pair{0, 0});
  picture.tallPixels = facts.tall;
  return picture;
}

// What a reader gives back: the palette's unused entries and the comment past a NUL do not count.
auto Kept(const IndexedPicture& p) {
  return std::tuple(p.width, p.height, p.pixels, p.paletteEntries,
                    std::vector<std::uint8_t>(p.palette.begin(),
                                              p.palette.begin() + 3 * p.paletteEntries),
                    p.comment.substr(0, p.comment.find('\0')), p.hasPosition, p.positionX,
                    p.positionY, p.tallPixels);
}

// The chunk types in file order, read straight from the bytes.
std::vector<std::string> ChunkTypes(const Bytes& png) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                               std::size_t{png[at + 2]} << 8 | png[at + 3];
    types.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
    at += 12 + length;
  }
  return types;
}

TEST(PngWriter, WhatItWritesLibspngReadsBackExactly) {
  struct Case {
    std::uint32_t width, height;
    unsigned entries;
    Facts facts;
    std::vector<std::string> chunks;
  };
  const std::vector<std::string> plain = {"IHDR", "PLTE", "IDAT", "IEND"};
  const Case cases[] = {
      {1, 1, 1, {}, plain},
      {2, 1, 2, {}, plain},
      {3, 3, 16, {"odd width"}, {"IHDR", "PLTE", "tEXt", "IDAT", "IEND"}},
      {5, 7, 9, {"日本語", std::pair{8, -3}}, {"IHDR", "PLTE", "iTXt", "oFFs", "IDAT", "IEND"}},
      {639, 401, 16, {"", std::pair{-640, 32767}, true},
       {"IHDR", "PLTE", "oFFs", "pHYs", "IDAT", "IEND"}},
      {640, 200, 16, {std::string("cut\0here", 8), std::nullopt, true},
       {"IHDR", "PLTE", "tEXt", "pHYs", "IDAT", "IEND"}},
      {1280, 800, 16, {"\x1b[31mred"}, {"IHDR", "PLTE", "tEXt", "IDAT", "IEND"}},
  };
  PngWriter writer;  // one writer for all: nothing of one picture may stay for the next
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const IndexedPicture written = MakePicture(c.width, c.height, c.entries, c.facts, seed++);
    Bytes png;
    std::string reason;
    ASSERT_TRUE(writer.Write(written, png, reason)) << reason;
    EXPECT_EQ(ChunkTypes(png), c.chunks);

    IndexedPicture read;
    const PngRead result = ReadIndexedPng(png, kAnySize, read);
    ASSERT_EQ(result.status, PngStatus::kOk) << result.reason;
    EXPECT_EQ(Kept(read), Kept(written));
    EXPECT_TRUE(result.notes.empty());

    // libspng's own view: 4 bits a pixel, every CRC and the zlib checksum right, the end found.
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
    spng_ihdr ihdr{};
    ASSERT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
    EXPECT_EQ(ihdr.bit_depth, 4);
    EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_INDEXED);
    std::size_t size = 0;
    ASSERT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size), 0);
    Bytes packed(size);
    ASSERT_EQ(spng_decode_image(ctx.get(), packed.data(), size, SPNG_FMT_PNG, 0), 0);
    EXPECT_EQ(spng_decode_chunks(ctx.get()), 0);
  }
}

TEST(PngWriter, PicturesItCannotWriteAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::size_t pixels;
    unsigned entries;
    int badPixel;  // index of a pixel set to `badValue`, -1 for none
    std::uint8_t badValue;
    const char* reason;
  };
  const Case cases[] = {
      {"no width", 0, 4, 0, 16, -1, 0, "the picture has no pixels"},
      {"pixels missing", 4, 4, 15, 16, -1, 0, "the picture has no pixels"},
      {"no palette", 4, 4, 16, 0, -1, 0, "the palette must have 1 to 16 entries"},
      {"17 entries", 4, 4, 16, 17, -1, 0, "the palette must have 1 to 16 entries"},
      {"index past a short palette", 4, 4, 16, 4, 9, 4,
       "a pixel refers to a colour outside the palette"},
      {"index 16", 3, 3, 9, 16, 8, 16, "a pixel refers to a colour outside the palette"},
      {"last pixel of an odd row", 3, 1, 3, 2, 2, 0xF2,
       "a pixel refers to a colour outside the palette"},
  };
  PngWriter writer;
  for (const Case& c : cases) {
    IndexedPicture picture;
    picture.width = c.width;
    picture.height = c.height;
    picture.pixels.assign(c.pixels, 0);
    picture.paletteEntries = c.entries;
    if (c.badPixel >= 0) picture.pixels[static_cast<std::size_t>(c.badPixel)] = c.badValue;
    Bytes png = {1, 2, 3};
    std::string reason;
    EXPECT_FALSE(writer.Write(picture, png, reason)) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_TRUE(png.empty()) << c.name;
  }
}

}  // namespace
}  // namespace rimo::platform
