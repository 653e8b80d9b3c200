// One picture converted between Pi and PNG in memory: the file's bytes in, the other format's
// bytes out, with everything the Pi header holds carried across (palette, comment, position,
// the 200-line mark).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/png_writer.h"
#include "tools/pi_library.h"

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

// The bytes of a file's start that a Pi header must lie within: the viewer's first fill of its
// read buffer.
constexpr std::size_t kHeaderFillBytes = RIMO_PI_HEADER_ROOM;

// A Pi file's header as the library reads it, which is as the viewer reads it, so that every tool
// sees the file the viewer shows: from the first fill of the read buffer only, zero bytes standing
// past the file's end, the comment running to its 0x1A (0x00 bytes inside it included).
class ViewerHeader {
 public:
  // `file` must stay valid while the header is in use.
  explicit ViewerHeader(std::span<const std::uint8_t> file);

  bool Ok() const { return status_ == RIMO_PI_OK; }
  // Why the file is refused, in the library's words (empty when Ok).
  std::string Problem() const { return Ok() ? std::string() : decoder_.Message(); }
  const rimo_pi_info& Header() const { return *decoder_.Info(); }  // when Ok
  // The file ends inside its header: the rest of it is read from zero bytes.
  bool Cut() const { return Ok() && Header().header_size > fileBytes_; }

 private:
  pi::Decoder decoder_;
  int status_ = RIMO_PI_ERROR_ARGUMENT;
  std::size_t fileBytes_ = 0;
};

// Converts pictures one after the other with a decoder and a PNG writer of its own; converters on
// different threads share nothing.
class Converter {
 public:
  // PNG files are deflated at libdeflate's level 6: about zlib's size at its default, in well
  // under half of zlib's time (level 5 is faster still but some 5 % larger).
  static constexpr int kPngLevel = 6;

  Converter();

  Converted PiToPng(std::span<const std::uint8_t> pi);
  Converted PngToPi(std::span<const std::uint8_t> png);

 private:
  pi::Decoder decoder_;
  platform::PngWriter png_{kPngLevel};
};

}  // namespace rimo::convert
