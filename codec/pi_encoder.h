#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/line_io.h"
#include "codec/work_area.h"
#include "platform/dos/dos.h"

namespace rimo::codec {

// Writes the rectangle (x1, y1, width, height) that `source` captures as the Pi file `fileName`.
// lineMode bit 0: no palette; bit 1: a 200-line image. Returns 0 or the system error code of the
// failed create or write; 13 for a rectangle the format cannot hold and 8 for a work area too
// small (nothing is created then). The file is written under a temporary name and renamed into
// place when complete, so a failed encode leaves an old file of that name as it was.
std::uint16_t PiEncode(platform::Dos& dos, std::string_view fileName, WorkArea& area,
                       std::uint16_t memoryParagraphs, std::int16_t x1, std::int16_t y1,
                       std::uint16_t width, std::uint16_t height, std::uint8_t lineMode,
                       const std::uint8_t* palette, std::string_view comment, EncodeSource& source);

// The same encode into `file` (tools, tests, fuzzing seeds).
std::uint16_t PiEncodeMemory(WorkArea& area, std::uint16_t memoryParagraphs, std::int16_t x1,
                             std::int16_t y1, std::uint16_t width, std::uint16_t height,
                             std::uint8_t lineMode, const std::uint8_t* palette,
                             std::string_view comment, EncodeSource& source,
                             std::vector<std::uint8_t>& file);

}  // namespace rimo::codec
