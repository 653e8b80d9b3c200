// The viewer's decode over the work area (display/pi/work_area.h), on files through the dos
// layer and from bytes in memory: DOS error numbers, paragraphs, the memory test. The stream
// itself is the codec's (codec/decoder.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "display/pi/line_io.h"
#include "display/pi/work_area.h"
#include "platform/dos/dos.h"

namespace rimo::codec {

constexpr std::int16_t kNotPi = -31;
constexpr std::int16_t kNot16Colours = -32;

// What a decode is asked for.
struct DecodeRequest {
  std::uint16_t memoryParagraphs = kDefaultParagraphs;  // of the work area, from its start
  std::int16_t x = -1;  // the picture's screen place; negative: the place the file stores
  std::int16_t y = -1;
  std::uint8_t brightness = 100;  // per cent
  std::uint8_t optionMask = 0;    // opt* bits (work_area.h)
};

// Shows one Pi file through `sink`. Returns 0 when the whole picture has been output, kNotPi,
// kNot16Colours, or a positive system error code (a failed open or read; 13 for a damaged file
// that cannot be shown; 8 for a work area too small for a read buffer). `context.current`
// becomes `area` from the start of the call.
std::int16_t PiDecode(DecodeContext& context, platform::Dos& dos, std::string_view name,
                      WorkArea& area, const DecodeRequest& request, DecodeSink& sink);

// The same with the request's fields one by one, as the viewer passes them.
std::int16_t PiDecode(DecodeContext& context, platform::Dos& dos, std::string_view name,
                      WorkArea& area, std::uint16_t memoryParagraphs, std::int16_t x,
                      std::int16_t y, std::uint8_t brightness, std::uint8_t optionMask,
                      DecodeSink& sink);

// The same decode from a file's bytes in memory (benchmarks, fuzzing, tools, the pixbuf loader):
// the bytes are taken in fills of readSize as from a file. Needs nothing of the dos layer.
std::int16_t PiDecodeMemory(DecodeContext& context, std::span<const std::uint8_t> file,
                            WorkArea& area, const DecodeRequest& request, DecodeSink& sink);
// As above; the comment goes to `console` when asked for and console is given.
std::int16_t PiDecodeMemory(DecodeContext& context, std::span<const std::uint8_t> file,
                            WorkArea& area, const DecodeRequest& request, DecodeSink& sink,
                            platform::Dos* console);

}  // namespace rimo::codec
