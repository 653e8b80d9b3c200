// Whole 16-colour pictures as PNG, for the converter. Any PNG whose picture uses at most 16
// colours is read into colour indices and a palette: palette PNGs of every bit depth, grey and
// true-colour ones; a picture with more colours is refused with their count, never reduced.
// Pictures are written as 4-bit palette PNGs. What a Pi header carries besides the pixels travels
// in standard chunks: the comment in an iTXt "Comment" (UTF-8), the screen position in oFFs
// (in pixels), and the 200-line mark as a pHYs of 1 : 2 pixel aspect (pixels twice as tall as
// wide, written as 2 pixels per unit across and 1 down).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/palette.h"

namespace rimo::platform {

constexpr std::size_t kMaxPictureColours = 16;

struct IndexedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;        // colour indices, width x height, row after row
  Palette palette{};
  unsigned paletteEntries = 0;             // entries in use, 1 to 16
  std::string comment;                     // UTF-8; empty for none
  bool hasPosition = false;
  std::int32_t positionX = 0;
  std::int32_t positionY = 0;
  bool tallPixels = false;                 // the 200-line mark
};

// A picture of indices into all 16 entries of `palette` (red, green, blue per entry), with no
// comment, position or 200-line mark yet.
inline IndexedPicture SixteenColourPicture(std::uint32_t width, std::uint32_t height,
                                           std::vector<std::uint8_t> pixels,
                                           std::span<const std::uint8_t, kPaletteBytes> palette) {
  IndexedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels = std::move(pixels);
  std::copy(palette.begin(), palette.end(), picture.palette.begin());
  picture.paletteEntries = kMaxPictureColours;
  return picture;
}

enum class PngStatus {
  kOk,
  kNotPng,          // no PNG signature
  kDamaged,         // the file breaks off or breaks the format
  kBadSize,         // outside the limits; width and height are set
  kTooManyColours,  // more than 16 colours; `colours` counts them
};

// Sizes checked right after the image header, before any pixel is decoded.
struct PngLimits {
  std::uint32_t minWidth = 1;
  std::uint32_t maxWidth = 1u << 20;
  std::uint32_t maxHeight = 1u << 20;
};

struct PngRead {
  PngStatus status = PngStatus::kOk;
  std::string reason;              // what was wrong, for kDamaged
  std::size_t colours = 0;         // kTooManyColours: the number of colours the picture uses
  std::vector<std::string> notes;  // what was read but could not be kept
  bool palette = false;            // a palette PNG ...
  bool indicesKept = false;        // ... whose indices, all below 16, are kept as stored
};

bool HasPngSignature(std::span<const std::uint8_t> bytes);

// Reads a PNG held in memory. The palette lists the colours in index order for a palette PNG
// whose used indices are all below 16 (the indices are then kept as they are); otherwise the
// colours in the order they first appear, in index order for a palette PNG and in raster order
// for the others. Transparency is not kept: a pixel counts by its colour alone. 16-bit samples
// keep their high byte.
PngRead ReadIndexedPng(std::span<const std::uint8_t> bytes, const PngLimits& limits,
                       IndexedPicture& picture);

// A chunk of a program's own, written after the palette.
struct PrivateChunk {
  std::array<std::uint8_t, 4> type{};
  std::vector<std::uint8_t> data;
};

struct PngWriteOptions {
  int level = 6;  // the deflate level, libdeflate's 1 (fastest) to 12 (smallest)
  std::vector<PrivateChunk> chunks;
};

// A 4-bit palette PNG of `paletteEntries` entries, with the chunks above, through PngWriter
// (png_writer.h). False with a reason when the picture cannot be written (indices outside the
// palette, a size PNG cannot hold).
bool WriteIndexedPng(const IndexedPicture& picture, std::vector<std::uint8_t>& png,
                     std::string& reason, const PngWriteOptions& options = {});

}  // namespace rimo::platform
