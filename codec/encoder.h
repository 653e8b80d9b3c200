// The encoder's core: one picture's header and stream over a state of its own (the picture's
// size, its line buffer and colour tables), a source of lines and a write buffer that hands its
// bytes to a drain (bit_io.h). Nothing here knows where the lines come from or where the bytes
// go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/bit_io.h"
#include "codec/pi_format.h"

namespace rimo::codec {

// What the coding loops work on. The line buffer holds two history lines and four new ones, the
// colour (0..15) in the low four bits of each byte; the coding reads up to 128 bytes past the
// six lines (and never counts what it finds there).
struct EncodeState {
  std::uint16_t width = 0;   // kMinWidth..kPiMaxWidth
  std::uint16_t height = 0;  // at least 1
  std::uint8_t* colourTables = nullptr;  // the 16 tables in their stored form (pi_format.h)
  std::uint8_t* lineBuffer = nullptr;    // EncoderLineBufferBytes(width) at least
};

// The bytes a line buffer for pictures `width` pixels wide takes.
constexpr std::size_t EncoderLineBufferBytes(std::size_t width) { return 6 * width + 128; }

// Where the lines to encode come from.
class LineSource {
 public:
  virtual ~LineSource() = default;
  struct Batch {
    std::size_t cursor = 0;   // place of the first new line in the line buffer (2 x width)
    std::uint32_t pairs = 0;  // pixel pairs to encode in this batch; 0: none are left
    bool last = false;        // the picture's last rows are in
  };
  // Moves the last two lines to the history lines (MoveEncoderHistoryLines), fills up to four
  // new lines with the picture's next rows and says how many pairs they hold.
  virtual Batch NextLines() = 0;
};

// Moves the last two of the six lines to the two history lines at the line buffer's start.
void MoveEncoderHistoryLines(const EncodeState& state);
// The batch after `rows` new lines (four, or fewer in the last batch); not yet the last.
LineSource::Batch BatchAfter(std::size_t width, std::uint32_t rows);

// Writes `header` (its width and height are the state's) and the picture's stream, then 32 zero
// bits, through `buffer`. Returns 0 or the code of the drain's first failed write; after a
// failed write the rest of the picture is not coded.
std::uint16_t EncodePicture(const PiHeader& header, const EncodeState& state, LineSource& source,
                            WriteBuffer& buffer);

// A drain into a growing vector.
class VectorDrain final : public ByteDrain {
 public:
  explicit VectorDrain(std::vector<std::uint8_t>& file) : file_(file) {}
  std::uint16_t Write(const std::uint8_t* data, std::size_t count) override {
    file_.insert(file_.end(), data, data + count);
    return 0;
  }

 private:
  std::vector<std::uint8_t>& file_;
};

}  // namespace rimo::codec
