// The emulated screen as the window shows it: every pixel's colour index through the palette
// registers, in 32-bit ARGB. The palette is shown through 16 levels per component, as the old
// machines showed it: a component c appears at intensity (c >> 4) x 17, so F0h is full white.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/machine.h"

namespace rimo::platform {

using ArgbPalette = std::array<std::uint32_t, 16>;

std::uint8_t ShownIntensity(std::uint8_t component);
ArgbPalette ShownPalette(const Palette& palette);
// The whole screen into `out`: kScreenHeight rows of kScreenWidth pixels, rows `pitchPixels`
// apart (at least kScreenWidth).
void ExpandScreen(const Machine& machine, std::uint32_t* out, int pitchPixels);

}  // namespace rimo::platform
