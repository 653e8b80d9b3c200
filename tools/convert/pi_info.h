// --info: a Pi file's header as text, read without decoding the picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rimo::convert {

// The bytes of a file's start that hold its header (the viewer reads no further for it).
std::size_t PiHeaderBytes();

// Lines for size, position, aspect, palette mode, palette, machine and comment, each ended by
// "\n"; the comment in UTF-8 when `utf8`, else in its own Shift-JIS. The header is read as the
// viewer reads it. False with a reason when the viewer would refuse it.
bool DescribePiHeader(std::span<const std::uint8_t> bytes, bool utf8, std::string& text,
                      std::string& reason);

}  // namespace rimo::convert
