// Whole pictures in memory, one byte per pixel (colour 0..15), as a decode sink and an encode
// source: for the converter, the tests and the benchmarks. Never limited to the screen's size.
#pragma once

#include <cstdint>
#include <vector>

#include "display/pi/line_io.h"

namespace rimo::codec {

struct Picture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> pixels;  // width x height, row after row
};

// Collects every decoded row into `picture`, one byte per pixel (sized from the work area at the
// first batch of each decode). A decode from memory writes straight into the picture's pixels.
class PictureSink final : public DecodeSink {
 public:
  explicit PictureSink(Picture& picture) : picture_(picture) {}
  void SetUpScreen(WorkArea&, std::uint16_t aspect) override { aspect_ = aspect; }
  void ProgramPalette(WorkArea&) override {}
  bool OutputLines(WorkArea& area) override;
  std::uint8_t* PictureBuffer(WorkArea& area, std::size_t bytes) override;
  void PictureDone(WorkArea& area) override;
  std::uint16_t Aspect() const { return aspect_; }

 private:
  Picture& picture_;
  std::uint16_t aspect_ = 0;
};

// Hands the rows of `picture` to the encoder; the encoder's x1 and y1 are only header values.
// The row to hand on is the encoder's height less its rows left. Pixels keep their low four bits;
// columns and rows beyond the picture read as colour 0.
class PictureSource final : public EncodeSource {
 public:
  explicit PictureSource(const Picture& picture) : picture_(picture) {}
  Batch CaptureLines(WorkArea& area) override;

 private:
  const Picture& picture_;
};

}  // namespace rimo::codec
