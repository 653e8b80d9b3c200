/*
 * Sends the work area's palette to the firmware scaled by brightness, leaving the stored colours
 * unscaled so that repeated brightness changes lose nothing.
 */
#include "display/palette.h"

#include <algorithm>

#include "platform/palette.h"

namespace rimo::display {
namespace {

constexpr std::uint8_t kRetraceBit = 0x01;

std::uint8_t Scale(std::uint8_t component, std::uint8_t brightness) {
  // The product is an int, so it cannot wrap before the clamp: 200 at 50 percent gives 100, at 150
  // percent 300, cut to 255.
  return static_cast<std::uint8_t>(std::min(component * brightness / 100, 255));
}

}  // namespace

void ProgramPalette(platform::Firmware& firmware, codec::WorkArea& area) {
  codec::DecoderLayout& layout = area.Decoder();
  platform::PaletteRequest& request = layout.paletteRequest;
  request.kind = 6;
  for (std::size_t n = 0; n < platform::kPaletteColours; ++n) {
    const std::uint8_t* rgb = layout.palette + 3 * n;
    request.entry = static_cast<std::uint16_t>(n);
    request.red = Scale(rgb[0], layout.brightness);
    request.green = Scale(rgb[1], layout.brightness);
    request.blue = Scale(rgb[2], layout.brightness);
    firmware.SetPaletteEntry(request);
  }
}

void SetBrightness(platform::Firmware& firmware, codec::DecodeContext& context,
                   std::uint8_t percent) {
  // A percentage given too early is dropped, not kept for later.
  if (context.current == nullptr || !context.paletteRead) return;
  context.current->Decoder().brightness = percent;
  ProgramPalette(firmware, *context.current);
}

// Without the first loop, a call late in a retrace would return with little of it left.
void WaitRetrace(platform::Firmware& firmware) {
  // A retrace in progress is left to finish, so the wait ends at the start of the next one.
  while (firmware.InPort(platform::port::kDisplayStatus) & kRetraceBit) {
  }
  while (!(firmware.InPort(platform::port::kDisplayStatus) & kRetraceBit)) {
  }
}

}  // namespace rimo::display
