// Pi to PNG and PNG to Pi for one picture, in memory, through the Pi library.
#include "tools/convert/conversion.h"

#include <algorithm>
#include <array>
#include <limits>

#include "formats/png_io.h"

namespace rimo::convert {
namespace {

// Converts one picture held in memory, in either direction. KindOf sorts a file by its first
// bytes, ViewerHeader reads a Pi header alone, and Converter does the full work. PiToPng reads the
// header, decodes the pixels and hands them with the header's fields to the PNG writer; PngToPi
// reads the PNG within a Pi file's limits and then encodes it. What the target format cannot hold
// becomes a warning, while a picture that cannot be converted gives a result with only a reason.
constexpr std::uint32_t kMaxHeight = std::numeric_limits<std::uint16_t>::max();
// The same bounds stand in the text for kBadSize below and in the constants of memory_budget.cpp,
// so a change here has to reach both.
constexpr platform::PngLimits kPiLimits{2, 1280, kMaxHeight};

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Aspect bytes but the 200-line mark mean nothing to the viewer, and a PNG has no place for them.
std::string AspectNotKept(const std::uint8_t (&aspect)[2]) {
  return "its aspect bytes " + std::to_string(aspect[0]) + ", " + std::to_string(aspect[1]) +
         " (only 2, 1, the 200-line mark, has a place in a PNG) are not kept";
}

// The result starts afresh: ok stays false and the file and warnings stay empty, so a caller never
// meets half a conversion.
Converted Refused(std::string reason) {
  Converted result;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

// A constructor has no status to return, so the header's is kept for the caller to ask about
// before using the header, as PiBound does.
ViewerHeader::ViewerHeader(std::span<const std::uint8_t> file) : fileBytes_(file.size()) {
  status_ = decoder_.ReadHeader(file);
}

FileKind KindOf(std::span<const std::uint8_t> bytes) {
  if (platform::HasPngSignature(bytes)) return FileKind::kPng;
  // The size is tested first, so an empty or one-byte file ends as kOther without a read past its
  // end.
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'i') return FileKind::kPi;
  return FileKind::kOther;
}

Converter::Converter() = default;

Converted Converter::PiToPng(std::span<const std::uint8_t> pi) {
  if (decoder_.ReadHeader(pi) != RIMO_PI_OK) return Refused(decoder_.Message());
  // A reference into the decoder, not a copy: it is used down to the end of this method, so the
  // decoder must not read another header before then.
  const rimo_pi_info& header = *decoder_.Info();

  // One byte a pixel: 640 x 400 takes 256000 bytes.
  std::vector<std::uint8_t> pixels(std::size_t{header.width} * header.height);
  if (rimo_pi_decode_indexed(decoder_.get(), pixels.data(), header.width,
                             RIMO_PI_ALLOW_TRUNCATED) != RIMO_PI_OK) {
    return Refused(decoder_.Message());
  }

  Converted converted;
  // The flag given to the decode lets a cut file through, so this is where the loss gets told.
  if (decoder_.Truncated()) {
    converted.warnings.push_back(
        "the file breaks off before the end of its picture; the missing part is decoded from "
        "zero bytes");
  }

  platform::IndexedPicture png =
      platform::SixteenColourPicture(header.width, header.height, std::move(pixels),
                                     std::span<const std::uint8_t, 48>(header.palette));
  // The length comes from comment_size and not from a terminator, so a 0x00 inside the comment can
  // be found.
  const std::string_view comment(header.comment, header.comment_size);
  if (comment.find('\0') != std::string_view::npos) {
    converted.warnings.push_back("its comment holds a 0x00 byte, which a PNG text cannot hold; "
                                 "the PNG's comment ends before it");
  }
  png.comment = header.comment_utf8;
  png.hasPosition = header.has_position != 0;
  png.positionX = header.x;
  png.positionY = header.y;
  png.tallPixels = header.is_200_line != 0;
  // The mark itself travels as tallPixels and 0, 0 loses nothing; other values, such as 1, 1, are
  // reported.
  if (!png.tallPixels && (header.aspect[0] != 0 || header.aspect[1] != 0)) {
    converted.warnings.push_back(AspectNotKept(header.aspect));
  }

  std::string reason;
  // On failure the warnings and any bytes already in converted.file are dropped with it.
  if (!png_.Write(png, converted.file, reason)) {
    return Refused("cannot be written as PNG: " + reason);
  }
  converted.ok = true;
  return converted;
}

Converted Converter::PngToPi(std::span<const std::uint8_t> bytes) {
  platform::IndexedPicture png;
  const platform::PngRead read = platform::ReadIndexedPng(bytes, kPiLimits, png);
  switch (read.status) {
    case platform::PngStatus::kOk: break;
    case platform::PngStatus::kNotPng: return Refused("not a PNG file");
    case platform::PngStatus::kDamaged: return Refused("damaged PNG file: " + read.reason);
    case platform::PngStatus::kBadSize:
      // The reader's width and height are quoted even though it refused the picture.
      return Refused("a picture of " + SizeText(png.width, png.height) +
                     " pixels does not fit a Pi file (widths 2 to 1280, heights 1 to 65535)");
    case platform::PngStatus::kTooManyColours:
      return Refused("the picture has " + std::to_string(read.colours) +
                     " colours; a Pi file holds 16 at most");
  }

  Converted converted;
  converted.warnings = read.notes;
  std::int16_t x1 = 0;
  std::int16_t y1 = 0;
  if (png.hasPosition) {
    constexpr std::int32_t kLow = std::numeric_limits<std::int16_t>::min();
    constexpr std::int32_t kHigh = std::numeric_limits<std::int16_t>::max();
    // One coordinate out of range drops both: 40000, 10 gives a warning and the position 0, 0,
    // while -32768 and 32767 still fit.
    if (png.positionX < kLow || png.positionX > kHigh || png.positionY < kLow ||
        png.positionY > kHigh) {
      converted.warnings.push_back("its position " + std::to_string(png.positionX) + ", " +
                                   std::to_string(png.positionY) +
                                   " does not fit a Pi header and is not kept");
    } else {
      x1 = static_cast<std::int16_t>(png.positionX);
      y1 = static_cast<std::int16_t>(png.positionY);
    }
  }
  std::string comment = pi::CommentOf(png.comment);
  if (comment.size() > pi::kCommentLimit) {
    comment = pi::CutSjis(comment, pi::kCommentLimit);
    // The size after the cut is quoted, since a cut between two-byte characters can leave fewer
    // than 80 bytes.
    converted.warnings.push_back("its comment is longer than the 80 bytes a Pi file holds and "
                                 "is cut to " + std::to_string(comment.size()));
  }

  rimo_pi_image image = pi::ImageOf(png.width, png.height, png.pixels.data(), png.palette.data());
  // The image only points at the comment's bytes, so the string must stay alive and unchanged
  // until EncodeInto returns.
  image.comment = comment.data();
  image.comment_size = comment.size();
  image.x = x1;
  image.y = y1;
  image.is_200_line = png.tallPixels ? 1 : 0;
  if (const int status = pi::EncodeInto(image, converted.file); status != RIMO_PI_OK) {
    return Refused(std::string("cannot be written as Pi: ") + rimo_pi_strerror(status));
  }
  converted.ok = true;
  return converted;
}

}  // namespace rimo::convert
