// The 16-colour palette in the one form every part of the program keeps it in: the Pi format's
// own (codec/palette.h), red, green, blue per colour, 8 bits each.
#pragma once

#include "codec/palette.h"

namespace rimo::platform {

using codec::kPaletteBytes;
using codec::kPaletteColours;
using codec::Palette;
using codec::kDefaultPalette;

}  // namespace rimo::platform
