#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "codec/line_io.h"
#include "codec/work_area.h"
#include "platform/dos/dos.h"

namespace rimo::codec {

constexpr std::int16_t kNotPi = -31;
constexpr std::int16_t kNot16Colours = -32;

// Shows one Pi file through `sink`. Returns 0 when the whole picture has been output, kNotPi,
// kNot16Colours, or a positive system error code (a failed open or read; 13 for a damaged file
// that cannot be shown; 8 for a work area too small for a read buffer). `context.current`
// becomes `area` from the start of the call.
std::int16_t PiDecode(DecodeContext& context, platform::Dos& dos, std::string_view name,
                      WorkArea& area, std::uint16_t memoryParagraphs, std::int16_t x,
                      std::int16_t y, std::uint8_t brightness, std::uint8_t optionMask,
                      DecodeSink& sink);

// The same decode from a file's bytes in memory (benchmarks, fuzzing, tools, the pixbuf loader):
// the bytes are taken in fills of readSize as from a file. Needs nothing of the dos layer.
std::int16_t PiDecodeMemory(DecodeContext& context, std::span<const std::uint8_t> file,
                            WorkArea& area, std::uint16_t memoryParagraphs, std::int16_t x,
                            std::int16_t y, std::uint8_t brightness, std::uint8_t optionMask,
                            DecodeSink& sink);
// As above; the comment goes to `console` when asked for and console is given.
std::int16_t PiDecodeMemory(DecodeContext& context, std::span<const std::uint8_t> file,
                            WorkArea& area, std::uint16_t memoryParagraphs, std::int16_t x,
                            std::int16_t y, std::uint8_t brightness, std::uint8_t optionMask,
                            DecodeSink& sink, platform::Dos* console);

}  // namespace rimo::codec
