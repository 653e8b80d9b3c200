/*
 * Carries a six-line buffer's last two lines over as history for the next batch, and counts
 * captured pixels in pairs.
 */
#include "display/pi/line_io.h"

#include <cstring>

namespace rimo::codec {

void MoveHistoryLines(DecoderLayout& layout) {
  const std::size_t historyBytes = layout.pictureStart;  // 2 x w
  std::memmove(layout.lineBuffer, layout.lineBuffer + layout.lineBufferEnd - historyBytes,
               historyBytes);
}

void MoveEncoderHistoryLines(EncoderLayout& layout) {
  const std::size_t width = layout.width;
  std::memmove(layout.lineBuffer, layout.lineBuffer + 4 * width, 2 * width);
}

EncodeSource::Batch CapturedBatch(const EncoderLayout& layout, std::uint32_t rows) {
  const std::uint32_t pixels = rows * std::uint32_t{layout.width};
  // An odd total rounds up: 3 rows of 5 pixels make 8 pairs, the last reaching one pixel past the
  // rows.
  return {2 * std::size_t{layout.width}, (pixels + 1) / 2};
}

}  // namespace rimo::codec
