// Pictures for the display tests, and what the decoder does around its sink done by hand: the
// decoder's own start of a picture at (x, y), then every four lines handed to OutputLines until it
// ends the picture.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/pi/line_io.h"
#include "display/pi/work_area.h"
#include "tests/support/picture.h"

namespace rimo::test {

// Where a decode placed a picture: its corner on the screen, and whether its lines are doubled.
struct Placement {
  int x = 0;
  int y = 0;
  bool doubled = false;
};

// What the screen shows at view pixel (x, y) of a picture placed there: the view is the screen
// before any scroll step, extended past its edges; colour 0 outside the picture.
inline std::uint8_t ViewPixel(const codec::Picture& picture, const Placement& at, int x, int y) {
  const int shown = y - at.y;
  if (shown < 0) return 0;
  return AtOrZero(picture, x - at.x, at.doubled ? shown / 2 : shown);
}

// Colours 1..14 only, varied in both directions: 0 and 15 never appear in the picture.
inline codec::Picture MakeBusyPicture(int width, int height) {
  return MakePicture(width, height, [](int x, int y) { return 1 + (x * 7 + y * 3 + x / 5) % 14; });
}

constexpr std::uint8_t kJunkColour = 0xA0;  // what the lines past the picture's end hold

// The decoder's layout for the picture at (x, y), as a decode with the whole work area sets it up.
inline void StartDecode(codec::WorkArea& area, const codec::Picture& picture, int x, int y) {
  codec::DecoderLayout& layout = area.Decoder();
  const auto left = static_cast<std::int16_t>(x);
  const auto top = static_cast<std::int16_t>(y);
  codec::BeginDecode(layout, left, top, 100, 0);
  codec::StartPicture(layout, left, top, static_cast<std::uint16_t>(picture.width),
                      static_cast<std::uint16_t>(picture.height),
                      codec::StoreRoom(area, area.Paragraphs()));
}

// Hands the picture to the sink four lines at a time; the number of OutputLines calls, or -1 when
// the sink did not end the picture in time.
inline int FeedLines(codec::WorkArea& area, codec::DecodeSink& sink,
                     const codec::Picture& picture) {
  codec::DecoderLayout& layout = area.Decoder();
  const int w = picture.width;
  const int batches = (picture.height + 3) / 4;
  for (int call = 1; call <= batches + 1; ++call) {
    for (int i = 0; i < 4; ++i) {
      const int row = 4 * (call - 1) + i;
      std::uint8_t* line = layout.lineBuffer + 2 * w + i * w;
      for (int x = 0; x < w; ++x) {
        line[x] = row < picture.height ? static_cast<std::uint8_t>(At(picture, x, row) * 16)
                                       : kJunkColour;
      }
    }
    if (sink.OutputLines(area)) return call;
  }
  return -1;
}

inline int OutputPicture(codec::WorkArea& area, codec::DecodeSink& sink,
                         const codec::Picture& picture, int x, int y) {
  StartDecode(area, picture, x, y);
  return FeedLines(area, sink, picture);
}

// Plane p's byte of plane group g of picture row y (8 pixels, the first in bit 7).
inline std::uint8_t PlaneByte(const codec::Picture& picture, int y, int g, int p) {
  std::uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    if ((AtOrZero(picture, 8 * g + i, y) >> p) & 1) byte |= static_cast<std::uint8_t>(0x80 >> i);
  }
  return byte;
}

// The off-screen store of a picture decoded at x: rows of plane groups in blocks of four rows,
// block k at k x ceil(((x mod 8) + w) / 8) paragraphs; bytes outside every row hold `gap`.
inline std::vector<std::uint8_t> ExpectedStore(const codec::Picture& picture, int x,
                                               std::uint8_t gap) {
  const int groups = (picture.width + 7) / 8;
  const int blockBytes = ((x & 7) + picture.width + 7) / 8 * 16;
  std::vector<std::uint8_t> store(std::size_t((picture.height + 3) / 4) * blockBytes, gap);
  for (int y = 0; y < picture.height; ++y) {
    std::uint8_t* row = store.data() + (y / 4) * blockBytes + (y % 4) * 4 * groups;
    for (int g = 0; g < groups; ++g) {
      for (int p = 0; p < 4; ++p) row[4 * g + p] = PlaneByte(picture, y, g, p);
    }
  }
  return store;
}

}  // namespace rimo::test
