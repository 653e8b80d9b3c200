// One picture converted between Pi and PNG in memory: the file's bytes in, the other format's
// bytes out, with everything the Pi header holds carried across (palette, comment, position,
// the 200-line mark).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/pi_format.h"
#include "display/pi/work_area.h"
#include "formats/png_writer.h"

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

// The bytes of a file's start that the decoder reads its header from: its first fill of the
// read buffer.
constexpr std::size_t kHeaderFillBytes = codec::kLayoutBytes - codec::kReadBufferOffset;

// A Pi file's header read as the viewer reads it, so that every tool sees the file the viewer
// shows: from the first fill of the read buffer only, zero bytes standing past the file's end,
// the comment running to its 0x1A (0x00 bytes inside it included).
class ViewerHeader {
 public:
  explicit ViewerHeader(std::span<const std::uint8_t> file);
  ViewerHeader(const ViewerHeader&) = delete;  // the header points into the fill
  ViewerHeader& operator=(const ViewerHeader&) = delete;

  bool Ok() const { return read_.status == codec::HeaderStatus::kOk; }
  // Why the viewer refuses the file, in words (empty when Ok).
  std::string Problem() const;
  const codec::PiHeader& Header() const { return header_; }
  // The file ends inside its header: the rest of it is read from zero bytes.
  bool Cut() const { return Ok() && read_.streamOffset > fileBytes_; }

 private:
  std::vector<std::uint8_t> padded_;  // a file shorter than the fill, and the zero bytes after it
  codec::PiHeader header_;
  codec::HeaderRead read_;
  std::size_t fileBytes_ = 0;
};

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
