// A quick reader for plain palette PNGs of one known size, as the screen file is written: bit
// depth 1, 2, 4 or 8, not interlaced, any of the five row filters, the chunks IHDR, PLTE, IDAT
// (one or several in a row), IEND and private ancillary chunks (such as the screen file's
// marker), every CRC checked. It inflates with libdeflate and needs no zlib. Anything else, and
// every file it finds wrong, it leaves to ReadIndexedPng (png_io.h), which knows the whole format
// and says what is wrong.
#pragma once

#include <cstdint>
#include <span>

#include "formats/png_io.h"

namespace rimo::platform {

// True when `bytes` is such a PNG of width x height pixels whose every pixel refers to one of its
// first 16 palette entries: `picture` then holds the size, the indices as stored and those
// entries (paletteEntries is the PLTE's count, at most 16). False for anything else, with
// `picture` in no particular state.
bool ReadPlainPalettePng(std::span<const std::uint8_t> bytes, std::uint32_t width,
                         std::uint32_t height, IndexedPicture& picture);

}  // namespace rimo::platform
