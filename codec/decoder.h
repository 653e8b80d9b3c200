// The decoder's core: the compressed stream of one picture, from its first bit to the picture's
// end, over a state of its own (the picture's size, its line buffer and colour tables), an input
// of bytes and a sink of lines or a buffer for the whole picture. Nothing here knows where the
// bytes come from or where the lines go; the header is read by pi_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/bit_io.h"
#include "codec/pi_format.h"

namespace rimo::codec {

// The most bytes of a file's start that the viewer reads its header from: its largest read
// buffer.
constexpr std::size_t kHeaderRoom = 57168;

// What the stream loops work on. The line buffer holds two history lines and four new ones, a
// byte per pixel: colour x 16 when the lines go to a sink, the colour itself (0..15) when the
// picture goes to a whole picture's buffer.
struct DecodeState {
  std::uint16_t width = 0;   // kMinWidth..kPiMaxWidth
  std::uint16_t height = 0;  // at least 1
  // The 16 colour tables in their stored form (pi_format.h): set up at the start, written back
  // with the tables as they stand at the end.
  std::uint8_t* colourTables = nullptr;
  // kLineBufferLead bytes before it may be read, never written.
  std::uint8_t* lineBuffer = nullptr;
  // At least 6 x width. Short copies run inline up to the lines' end when 32 bytes more follow
  // the six lines; else they stop short of it.
  std::size_t lineBufferBytes = 0;
};

// The bytes before the line buffer that the decoding may read: a copy of one pair from two
// lines up, at a block's first pixel, loads the four bytes before its source's end.
constexpr std::size_t kLineBufferLead = 2;

// The bytes a line buffer for pictures `width` pixels wide takes, with the room for short copies
// after its six lines (kLineBufferLead more before it).
constexpr std::size_t LineBufferBytesFor(std::size_t width) { return 6 * width + 32; }

// Moves the last two of the six lines to the two history lines at the line buffer's start.
void MoveHistoryLines(const DecodeState& state);

// Where the stream's bytes come from: a ByteFeed for the bytes after the first run, that also
// counts the bits taken and may fail.
class StreamInput : public ByteFeed {
 public:
  // The stream bits taken, from the file's start, by a reader that stands at `position` (in the
  // latest run) with `count` bits in its window, of which the last `ahead` taken do not count
  // yet.
  virtual std::uint64_t BitsTaken(const std::uint8_t* position, unsigned count,
                                  unsigned ahead) const = 0;
  // 0, or the input's own code of a failure that the decoding has reached, standing as for
  // BitsTaken: the decode then ends with it. Asked at each block of four lines.
  std::uint16_t ReachedFailure(const std::uint8_t* position, unsigned count,
                               unsigned ahead) const {
    if (failure_ == 0) return 0;
    return BitsTaken(position, count, ahead) > failureShownAfterBit_ ? failure_ : 0;
  }

 protected:
  // An input that fails sets its code, and the stream bit after which the decoding has reached
  // the failure.
  void Fail(std::uint16_t code, std::uint64_t shownAfterBit) {
    failure_ = code;
    failureShownAfterBit_ = shownAfterBit;
  }

 private:
  std::uint16_t failure_ = 0;
  std::uint64_t failureShownAfterBit_ = 0;
};

// The file's bytes in place, read straight from the caller's memory, and zero bytes after their
// end: the stream from `streamOffset` on (which may lie past the end). Never fails.
class SpanInput final : public StreamInput {
 public:
  SpanInput(std::span<const std::uint8_t> file, std::size_t streamOffset);
  // The stream's first run.
  ByteRun Start() const { return first_; }
  ByteRun Next() override;
  std::uint64_t BitsTaken(const std::uint8_t* position, unsigned count,
                          unsigned ahead) const override {
    return (runStart_ + static_cast<std::uint64_t>(position - runBase_)) * 8 - count - ahead;
  }

 private:
  ByteRun first_;
  const std::uint8_t* runBase_;  // where the latest run's offsets count from
  std::uint64_t runStart_;       // the file offset of runBase_
};

// Where the decoded lines go.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // The four new lines of the line buffer (from 2 x width on) are complete. Returns true to end
  // the decode; before returning false, the sink moves the history lines (MoveHistoryLines).
  virtual bool Lines() = 0;
  // Once a whole picture's buffer holds the picture.
  virtual void PictureDone() {}
};

struct StreamOutcome {
  std::uint16_t failure = 0;    // 0, or the input's code of the failure that ended the decode
  std::uint64_t bitsTaken = 0;  // with no failure: the stream bits taken from the file's start
                                // up to the end of the picture's last code
};

// The bytes a whole picture's buffer holds: the picture, and the pixel past an odd picture's end.
constexpr std::size_t PictureBufferBytes(std::size_t width, std::size_t height) {
  return width * height + (width * height) % 2;
}

// Decodes the stream that begins with the bytes of `start` (the rest from `input`) into the line
// buffer, handing each block of four lines to `sink`; with `picture` (PictureBufferBytes of it),
// into that buffer instead, a byte per pixel (0..15), the first four lines by way of the line
// buffer, and then PictureDone. A picture's buffer is only for input that cannot fail.
StreamOutcome DecodeStream(const DecodeState& state, StreamInput& input, ByteRun start,
                           LineSink& sink, std::uint8_t* picture = nullptr);

// Reads the header of the file in `file` as the viewer reads it: from the first `room` bytes
// (kHeaderRoom: RIMO_PI_HEADER_ROOM of the library), zero bytes standing past the end of a
// shorter file. `padded` is scratch for a header that runs past a short file's end: it then
// holds a copy of the file's first bytes, into which `header` may point.
HeaderRead ReadHeaderAsViewer(std::span<const std::uint8_t> file, PiHeader& header,
                              CommentScan scan, std::vector<std::uint8_t>& padded,
                              std::size_t room = kHeaderRoom);

}  // namespace rimo::codec
