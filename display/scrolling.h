// Scrolling a picture larger than the screen through its off-screen store, in 16-row and
// 16-pixel steps.
//
// The view moves over the picture as the line output placed it: row 0 and column 0 are the
// screen's corner before any step, the picture's corner stands at its position (imageX, imageY),
// and a picture with doubled lines stands twice its lines high. So what a strip brings in is
// always what the line output would have put there, wherever the picture stands; outside the
// picture a strip shows colour 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/pi/work_area.h"
#include "platform/firmware.h"

namespace rimo::display {

struct ScrollView {
  std::int16_t row = 0;        // view row at the top of the screen
  std::int16_t column = 0;     // 16-pixel view column at the left edge
  std::int16_t maxRow = 0;
  std::int16_t maxColumn = 0;
};

class Scroller {
 public:
  // area: the work area of the latest decode; directVram: move the picture by video-memory
  // copies (otherwise through the firmware's ScrollScreen).
  Scroller(platform::Firmware& firmware, codec::WorkArea& area, bool directVram)
      : firmware_(firmware), area_(area), directVram_(directVram) {}

  void ComputeScrollRange(ScrollView& view) const;
  void InitialScroll(ScrollView& view);
  void ScrollPass(ScrollView& view);

  void ShiftContentUp();
  void ShiftContentDown();
  void ShiftContentLeft();
  void ShiftContentRight();
  // column, row: the view's 16-pixel column and row shown at the strip's top left corner; x, y:
  // that corner on the screen.
  void RedrawRowStrip(std::int16_t column, std::int16_t row, std::int16_t x, std::int16_t y);
  void RedrawColumnStrip(std::int16_t column, std::int16_t row, std::int16_t x, std::int16_t y);

 private:
  void MoveRowPlanes(std::uint16_t to, std::uint16_t from, std::size_t count, bool backward);
  const std::uint8_t* StoredRow(int row) const;
  const std::uint8_t* ShownRow(int viewRow) const;
  void GatherPixels(const std::uint8_t* row, int firstPixel, int count, std::uint8_t* out,
                    std::size_t planeStride) const;

  platform::Firmware& firmware_;
  codec::WorkArea& area_;
  bool directVram_;
};

}  // namespace rimo::display
