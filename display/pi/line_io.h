// Where decoded lines go and where lines to encode come from, over the work area: the viewer's
// and the saver's side of the codec's LineSink and LineSource (codec/decoder.h, encoder.h). The
// screen (display/line_transfer) is one implementation, whole-picture buffers (tests, the
// converter, benchmarks) are others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/pi/work_area.h"

namespace rimo::codec {

class DecodeSink {
 public:
  virtual ~DecodeSink() = default;
  // Once per decode after the plane count is accepted, when optScreenSetup is set. aspect: the two
  // aspect bytes, the first in the low half.
  virtual void SetUpScreen(WorkArea& area, std::uint16_t aspect) = 0;
  // Once per decode after the palette is in place, when optSetPalette is set.
  virtual void ProgramPalette(WorkArea& area) = 0;
  // The four new lines of the line buffer are complete. Moves the last two lines into the history
  // lines, outputs the lines that belong to the picture (advancing outputLine, counting linesLeft
  // down) and returns true once linesLeft has reached 0: the decode then ends with result 0.
  virtual bool OutputLines(WorkArea& area) = 0;

  // A sink that takes the whole picture at once returns a buffer of `bytes` bytes here, called
  // once per decode from memory after ProgramPalette's place: the decoder writes the picture
  // into it, a byte per pixel holding its colour (0..15), then the pixel past an odd picture's
  // end, and calls PictureDone instead of OutputLines once the picture is complete (linesLeft is
  // then 0). The default, nullptr, hands the lines over four at a time.
  virtual std::uint8_t* PictureBuffer(WorkArea& area, std::size_t bytes) {
    static_cast<void>(area);
    static_cast<void>(bytes);
    return nullptr;
  }
  virtual void PictureDone(WorkArea& area) { static_cast<void>(area); }
};

// Moves the last two of the six lines to the two history lines at the start of the decoder's line
// buffer; every sink calls it first.
void MoveHistoryLines(DecoderLayout& layout);

class EncodeSource {
 public:
  virtual ~EncodeSource() = default;
  struct Batch {
    std::size_t cursor = 0;  // place of the first new line in the encoder's line buffer
    std::uint32_t pairs = 0; // pixel pairs to encode in this batch
  };
  // Copies the last two lines to the history lines, fills up to four new lines from the rows
  // nextRow onward, advances nextRow and rowsLeft and sets endSeen after the last row.
  virtual Batch CaptureLines(WorkArea& area) = 0;
};

// Moves the last two of the six lines to the two history lines at the start of the encoder's line
// buffer; every source calls it first. Then the batch a source hands back after `rows` new lines
// (four, or fewer in the last batch).
void MoveEncoderHistoryLines(EncoderLayout& layout);
EncodeSource::Batch CapturedBatch(const EncoderLayout& layout, std::uint32_t rows);

}  // namespace rimo::codec
