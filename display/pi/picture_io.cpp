/*
 * Moves whole pictures between a vector and the work area's line buffer, at most four rows at a
 * time. Decoded rows arrive in batches through OutputLines, or are written straight into the
 * vector between PictureBuffer and PictureDone. Neither class keeps a row counter: the row is the
 * height less the lines left in the layout, so that count must start at the height.
 */
#include "display/pi/picture_io.h"

#include <algorithm>
#include <cstring>

namespace rimo::codec {

bool PictureSink::OutputLines(WorkArea& area) {
  DecoderLayout& layout = area.Decoder();
  MoveHistoryLines(layout);
  const std::size_t width = layout.imageWidth;
  if (layout.linesLeft == layout.imageHeight) {  // the first batch of this decode
    picture_.width = layout.imageWidth;
    picture_.height = layout.imageHeight;
    picture_.pixels.resize(width * layout.imageHeight);
  }
  const std::uint8_t* line = layout.lineBuffer + layout.pictureStart;
  for (int i = 0; i < 4; ++i, line += width) {
    const std::size_t row = std::size_t{layout.imageHeight} - layout.linesLeft;
    std::uint8_t* out = picture_.pixels.data() + row * width;
    for (std::size_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(line[x] >> 4);
    layout.outputLine = static_cast<std::int16_t>(layout.outputLine + 1);
    // A picture of 10 lines comes as 4, 4 and 2: the third batch stops here after row 9, and the
    // buffer's last two lines are not copied.
    if (--layout.linesLeft == 0) return true;
  }
  return false;
}

std::uint8_t* PictureSink::PictureBuffer(WorkArea& area, std::size_t bytes) {
  const DecoderLayout& layout = area.Decoder();
  picture_.width = layout.imageWidth;
  picture_.height = layout.imageHeight;
  picture_.pixels.resize(bytes);
  return picture_.pixels.data();
}

void PictureSink::PictureDone(WorkArea&) {
  picture_.pixels.resize(std::size_t{picture_.width} * picture_.height);  // the padding pixel goes
}

EncodeSource::Batch PictureSource::CaptureLines(WorkArea& area) {
  EncoderLayout& layout = area.Encoder();
  const std::size_t width = layout.width;
  std::uint8_t* const lines = layout.lineBuffer;
  MoveEncoderHistoryLines(layout);

  const std::size_t columns = std::min<std::size_t>(width, picture_.width);
  std::uint32_t rows = 0;
  while (rows < 4 && layout.rowsLeft > 0) {
    const std::size_t row = std::size_t{layout.height} - layout.rowsLeft;
    std::uint8_t* out = lines + (2 + rows) * width;
    std::memset(out, 0, width);
    // The second test covers a vector shorter than width x height: a row it does not hold in full
    // stays colour 0.
    if (row < picture_.height && (row + 1) * picture_.width <= picture_.pixels.size()) {
      const std::uint8_t* in = picture_.pixels.data() + row * picture_.width;
      for (std::size_t x = 0; x < columns; ++x) out[x] = in[x] & 15;
    }
    ++rows;
    layout.nextRow = static_cast<std::int16_t>(layout.nextRow + 1);
    if (--layout.rowsLeft == 0) layout.endSeen = 1;
  }
  return CapturedBatch(layout, rows);
}

}  // namespace rimo::codec
