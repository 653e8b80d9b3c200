// The converter's PNG writer: 4-bit palette PNGs of whole 16-colour pictures, the chunks written
// here around a deflate stream from libdeflate (several times as fast as zlib at about its size).
//
//   signature  89 50 4E 47 0D 0A 1A 0A
//   IHDR       width, height, bit depth 4, colour type 3 (palette), deflate, no filter, no interlace
//   PLTE       the palette's entries, red, green, blue
//   (private)  chunks of the program's own, when asked for (the screen file's marker)
//   tEXt       "Comment" NUL text, when the comment is all ASCII (every reader shows tEXt), else
//   iTXt       "Comment" NUL, no compression, no language, no translated keyword, UTF-8 text
//   oFFs       the screen position, in pixels, when the picture has one
//   pHYs       2 pixels per unit across and 1 down for the 200-line mark (pixels twice as tall)
//   IDAT       one chunk: the zlib stream of the rows, each a filter byte 0 then two pixels a
//              byte, the left one in the high half (palette pictures pack best unfiltered)
//   IEND
// Each chunk is its length (big-endian), type, data and the CRC-32 of type and data.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/png_io.h"

struct libdeflate_compressor;

namespace rimo::platform {

class PngWriter {
 public:
  // libdeflate's levels 1 (fastest) to 12 (smallest).
  static constexpr int kDefaultLevel = 6;

  explicit PngWriter(int level = kDefaultLevel);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // The picture as a PNG in `png` (replacing what it held). False with a reason when the picture
  // cannot be written (no pixels, indices outside the palette, a size PNG cannot hold).
  // `chunks` of the program's own go right after PLTE.
  bool Write(const IndexedPicture& picture, std::vector<std::uint8_t>& png, std::string& reason,
             std::span<const PrivateChunk> chunks = {});

 private:
  struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const;
  };
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  bool WritePicture(const IndexedPicture& picture, std::vector<std::uint8_t>& png,
                    std::string& reason, std::span<const PrivateChunk> chunks);

  // Kept between pictures: the filtered rows and their zlib stream, unless a large picture made
  // them large (a batch's memory is counted per picture).
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t> stream_;
};

}  // namespace rimo::platform
