// For the decoder's harnesses: what every decode runs on (a console that goes nowhere, work areas,
// the emulated machine), and pictures of any size the header may promise, decoded whole up to a
// number of pixels and beyond it only for their first rows, so that one input never takes long.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "display/pi/line_io.h"
#include "codec/pi_format.h"
#include "display/pi/work_area.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace rimo::fuzz {

struct DecodeRig {
  DecodeRig() {
    platform::DosOptions options;
    options.useProcessEnvironment = false;
    options.stdoutFd = ::open("/dev/null", O_WRONLY);
    options.rendering = platform::ConsoleRendering::kRaw;
    dos = std::make_unique<platform::Dos>(options);
  }
  std::unique_ptr<platform::Dos> dos;
  codec::WorkArea large{0xFFFF};
  codec::WorkArea small{0x0600};  // below 64 KB: a short read buffer, no store
  platform::Machine machine;
};

// Passes the decoder's lines on to another sink and ends the decode, as a finished picture does,
// after a number of hand-overs of four lines (never when negative).
class BoundedSink final : public codec::DecodeSink {
 public:
  BoundedSink(codec::DecodeSink& inner, int outputs) : inner_(inner), left_(outputs) {}
  void SetUpScreen(codec::WorkArea& area, std::uint16_t aspect) override {
    inner_.SetUpScreen(area, aspect);
  }
  void ProgramPalette(codec::WorkArea& area) override { inner_.ProgramPalette(area); }
  bool OutputLines(codec::WorkArea& area) override {
    const bool done = inner_.OutputLines(area);
    return done || (left_ >= 0 && --left_ == 0);
  }

 private:
  codec::DecodeSink& inner_;
  int left_;
};

// The hand-overs to let through for the file in `padded` (its bytes with zeros after them, as the
// decoder reads past the end): all for a picture of up to `wholePixels` pixels by either reading
// of the header, eight (32 rows) for a larger one.
inline int OutputsToDecode(std::span<const std::uint8_t> padded, std::uint32_t wholePixels) {
  std::uint32_t largest = 0;
  for (auto scan : {codec::CommentScan::kToDummyEnd, codec::CommentScan::kToCommentEnd}) {
    codec::PiHeader header;
    if (codec::ReadHeader(padded, header, scan).status == codec::HeaderStatus::kOk)
      largest = std::max(largest, std::uint32_t{header.width} * header.height);
  }
  return largest > wholePixels ? 8 : -1;
}

}  // namespace rimo::fuzz
