// A whole Pi file in memory decoded through the work area, telling also whether it breaks off
// before the end of its picture: the way the converter and the pixbuf loader decoded before the
// library, kept as the library tests' reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codec/pi_format.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"

namespace rimo::codec {

struct WholeDecode {
  std::int16_t result = 0;  // as PiDecodeMemory's
  bool brokenOff = false;   // the picture needed bytes past the file's end (decoded as zeros)
};

// The whole picture of `file` into `picture`, decoded through `area` with `paragraphs` of it. A
// file cut short decodes from zero bytes past its end; whether its picture needed them shows when
// other bytes stand there instead, so a file that does not end in the three zero bytes every
// encoder's file ends with is decoded a second time that way. The header is read as the viewer
// reads it (the comment runs to its 0x1A).
WholeDecode DecodeWholePicture(DecodeContext& context, WorkArea& area, std::uint16_t paragraphs,
                               std::span<const std::uint8_t> file, Picture& picture);

}  // namespace rimo::codec
