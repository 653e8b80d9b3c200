// Whole Pi files in memory, for the tools that read and write them as files of their own (the
// pixbuf loader and the converter): a header's problem in words, the decode that also tells
// whether the file breaks off before the end of its picture, and the comment cut to a Pi file's
// room.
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

// The comment room of a Pi file the saver writes.
constexpr std::size_t kCommentLimit = 80;

// Why a header cannot be read, in words (empty for kOk).
std::string HeaderProblem(HeaderStatus status, const PiHeader& header);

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

// Cuts Shift-JIS text to at most `limit` bytes, never inside a double-byte character.
std::string CutSjis(std::string_view sjis, std::size_t limit);

}  // namespace rimo::codec
