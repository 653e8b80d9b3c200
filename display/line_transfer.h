// Pixel lines to and from the planar screen: the decoder's sink (SetUpScreen, OutputLines with the
// off-screen store) and the encoder's source (CaptureLines).
#pragma once

#include "display/pi/line_io.h"
#include "platform/firmware.h"

namespace rimo::display {

class ScreenSink final : public codec::DecodeSink {
 public:
  explicit ScreenSink(platform::Firmware& firmware) : firmware_(firmware) {}
  void SetUpScreen(codec::WorkArea& area, std::uint16_t aspect) override;
  void ProgramPalette(codec::WorkArea& area) override;
  bool OutputLines(codec::WorkArea& area) override;

 private:
  void PutScreenLine(codec::DecoderLayout& layout, const std::uint8_t* line, int width);
  void PutStoredLine(codec::DecoderLayout& layout, const std::uint8_t* line, int width,
                     std::uint8_t* row);

  platform::Firmware& firmware_;
};

class ScreenSource final : public codec::EncodeSource {
 public:
  explicit ScreenSource(platform::Firmware& firmware) : firmware_(firmware) {}
  Batch CaptureLines(codec::WorkArea& area) override;

 private:
  platform::Firmware& firmware_;
};

}  // namespace rimo::display
