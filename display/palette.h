// Palette, brightness and the retrace wait.
#pragma once

#include <cstdint>

#include "display/pi/work_area.h"
#include "platform/firmware.h"

namespace rimo::display {

// All 16 entries from the work area's palette scaled by its brightness (clamped to 255).
void ProgramPalette(platform::Firmware& firmware, codec::WorkArea& area);
// Rescales the palette of the last decode that read one; before any, does nothing.
void SetBrightness(platform::Firmware& firmware, codec::DecodeContext& context,
                   std::uint8_t percent);
// Returns at the start of the next vertical retrace.
void WaitRetrace(platform::Firmware& firmware);

}  // namespace rimo::display
