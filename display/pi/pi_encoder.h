// The saver's encode over the work area (display/pi/work_area.h), to files through the dos
// layer and into memory: DOS error numbers, paragraphs. The picture itself is coded by the
// codec's core (codec/encoder.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "display/pi/line_io.h"
#include "display/pi/work_area.h"
#include "platform/dos/dos.h"

namespace rimo::codec {

// What an encode is asked for: the rectangle that the source captures and what the header says.
struct EncodeRequest {
  std::uint16_t memoryParagraphs = kDefaultParagraphs;  // of the work area, from its start
  std::int16_t x1 = 0;  // the rectangle's corner, stored as the picture's position
  std::int16_t y1 = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t lineMode = 0;              // bit 0: no palette; bit 1: a 200-line image
  const std::uint8_t* palette = nullptr;  // 48 bytes; none: 48 zero bytes are stored
  std::string_view comment;               // up to its first 0x00
};

// Writes the rectangle that `source` captures as the Pi file `fileName`. Returns 0 or the system
// error code of the failed create or write; 13 for a rectangle the format cannot hold and 8 for
// a work area too small (nothing is created then). The file is written under a temporary name
// and renamed into place when complete, so a failed encode leaves an old file of that name as it
// was.
std::uint16_t PiEncode(platform::Dos& dos, std::string_view fileName, WorkArea& area,
                       const EncodeRequest& request, EncodeSource& source);

// The same with the request's fields one by one, as the saver passes them.
std::uint16_t PiEncode(platform::Dos& dos, std::string_view fileName, WorkArea& area,
                       std::uint16_t memoryParagraphs, std::int16_t x1, std::int16_t y1,
                       std::uint16_t width, std::uint16_t height, std::uint8_t lineMode,
                       const std::uint8_t* palette, std::string_view comment, EncodeSource& source);

// The same encode into `file` (tools, tests, fuzzing seeds).
std::uint16_t PiEncodeMemory(WorkArea& area, const EncodeRequest& request, EncodeSource& source,
                             std::vector<std::uint8_t>& file);

}  // namespace rimo::codec
