// One picture converted between Pi and PNG in memory: the file's bytes in, the other format's
// bytes out, with everything the Pi header holds carried across (palette, comment, position,
// the 200-line mark).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/pi_format.h"
#include "codec/work_area.h"
#include "platform/formats/png_writer.h"

namespace rimo::convert {

enum class FileKind { kPi, kPng, kOther };

// By content: the Pi magic "Pi" or the PNG signature.
FileKind KindOf(std::span<const std::uint8_t> bytes);

struct Converted {
  bool ok = false;
  std::string reason;                 // why not, when !ok
  std::vector<std::string> warnings;  // converted, but with these remarks
  std::vector<std::uint8_t> file;     // the other format's bytes, when ok
};

// Why a header cannot be read, in words (empty for kOk).
std::string HeaderProblem(codec::HeaderStatus status, const codec::PiHeader& header);

// The comment room of a Pi file the saver writes.
constexpr std::size_t kCommentLimit = 80;

// Cuts Shift-JIS text to at most `limit` bytes, never inside a double-byte character.
std::string CutSjis(std::string_view sjis, std::size_t limit);

// Converts pictures one after the other with a work area and a PNG writer of its own; converters
// on different threads share nothing.
class Converter {
 public:
  // PNG files are deflated at libdeflate's level 6: about zlib's size at its default, in well
  // under half of zlib's time (level 5 is faster still but some 5 % larger).
  static constexpr int kPngLevel = 6;

  Converter();

  Converted PiToPng(std::span<const std::uint8_t> pi);
  Converted PngToPi(std::span<const std::uint8_t> png);

 private:
  codec::WorkArea area_;
  codec::DecodeContext context_;
  platform::PngWriter png_{kPngLevel};
};

}  // namespace rimo::convert
