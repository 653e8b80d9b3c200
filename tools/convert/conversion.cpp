// Pi to PNG and PNG to Pi for one picture, in memory, through the program's own codec.
#include "tools/convert/conversion.h"

#include <algorithm>
#include <array>
#include <limits>

#include "display/pi/pi_decoder.h"
#include "display/pi/pi_encoder.h"
#include "codec/pi_format.h"
#include "display/pi/picture_io.h"
#include "display/pi/whole_picture.h"
#include "platform/dos/dos.h"
#include "formats/png_io.h"
#include "formats/sjis.h"

namespace rimo::convert {
namespace {

// Exactly the 64 KB that the decoder and the encoder lay out: no off-screen store, which a
// whole picture in memory has no use for.
constexpr std::uint16_t kParagraphs = codec::kStoreParagraph;
static_assert(kParagraphs * codec::kParagraph - codec::kReadBufferOffset == kHeaderFillBytes,
              "the converter's decodes fill the read buffer as the viewer's do");
constexpr std::uint32_t kMaxHeight = std::numeric_limits<std::uint16_t>::max();
constexpr platform::PngLimits kPiLimits{codec::kMinWidth, codec::kPiMaxWidth, kMaxHeight};
constexpr std::uint8_t kLineModeTall = 0x02;
constexpr std::array<std::uint8_t, 2> kTallAspect = {2, 1};
constexpr std::array<std::uint8_t, 2> kNoAspect = {0, 0};

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Aspect bytes but the 200-line mark mean nothing to the viewer, and a PNG has no place for them.
std::string AspectNotKept(const std::array<std::uint8_t, 2>& aspect) {
  return "its aspect bytes " + std::to_string(aspect[0]) + ", " + std::to_string(aspect[1]) +
         " (only 2, 1, the 200-line mark, has a place in a PNG) are not kept";
}

Converted Refused(std::string reason) {
  Converted result;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

ViewerHeader::ViewerHeader(std::span<const std::uint8_t> file) : fileBytes_(file.size()) {
  std::span<const std::uint8_t> fill = file;
  if (file.size() >= kHeaderFillBytes) {
    fill = file.first(kHeaderFillBytes);
  } else {
    padded_.assign(kHeaderFillBytes, 0);
    std::copy(file.begin(), file.end(), padded_.begin());
    fill = padded_;
  }
  read_ = codec::ReadHeader(fill, header_, codec::CommentScan::kToCommentEnd);
}

std::string ViewerHeader::Problem() const {
  using codec::HeaderStatus;
  // Zero bytes follow a short file in the fill: a 0x00 always ends its dummy area and every later
  // field can be read, so only a 0x1A can be missing from it. In a longer file, a header that
  // does not end within the fill is one the viewer cannot read.
  const bool pastTheFill =
      read_.status == HeaderStatus::kNoDummyEnd || read_.status == HeaderStatus::kTruncated ||
      (read_.status == HeaderStatus::kNoCommentEnd && fileBytes_ >= kHeaderFillBytes);
  if (pastTheFill) {
    return "damaged Pi file: its header is longer than the " + std::to_string(kHeaderFillBytes) +
           " bytes of the read buffer";
  }
  return codec::HeaderProblem(read_.status, header_);
}

FileKind KindOf(std::span<const std::uint8_t> bytes) {
  if (platform::HasPngSignature(bytes)) return FileKind::kPng;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'i') return FileKind::kPi;
  return FileKind::kOther;
}

Converter::Converter() : area_(kParagraphs) {}

Converted Converter::PiToPng(std::span<const std::uint8_t> pi) {
  const ViewerHeader viewed(pi);
  if (!viewed.Ok()) return Refused(viewed.Problem());
  const codec::PiHeader& header = viewed.Header();

  codec::Picture picture;
  const codec::WholeDecode decode =
      codec::DecodeWholePicture(context_, area_, kParagraphs, pi, picture);
  if (decode.result != 0) {
    return Refused("damaged Pi file (error " + std::to_string(decode.result) + ")");
  }

  Converted converted;
  if (viewed.Cut() || decode.brokenOff) {
    converted.warnings.push_back(
        "the file breaks off before the end of its picture; the missing part is decoded from "
        "zero bytes");
  }

  platform::IndexedPicture png = platform::SixteenColourPicture(
      picture.width, picture.height, std::move(picture.pixels), header.palette);
  const std::string_view comment = header.comment;
  if (comment.find('\0') != std::string_view::npos) {
    converted.warnings.push_back("its comment holds a 0x00 byte, which a PNG text cannot hold; "
                                 "the PNG's comment ends before it");
  }
  png.comment = platform::SjisToUtf8(comment.substr(0, comment.find('\0')));
  png.hasPosition = header.HasPosition();
  png.positionX = static_cast<std::int16_t>(header.positionX);
  png.positionY = static_cast<std::int16_t>(header.positionY);
  png.tallPixels = header.aspect == kTallAspect;
  if (!png.tallPixels && header.aspect != kNoAspect) {
    converted.warnings.push_back(AspectNotKept(header.aspect));
  }

  std::string reason;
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
  std::string comment = platform::Utf8ToSjis(png.comment);
  comment.resize(std::min(comment.size(), comment.find('\0')));
  if (comment.size() > codec::kCommentLimit) {
    comment = codec::CutSjis(comment, codec::kCommentLimit);
    converted.warnings.push_back("its comment is longer than the 80 bytes a Pi file holds and "
                                 "is cut to " + std::to_string(comment.size()));
  }

  codec::Picture picture;
  picture.width = static_cast<std::uint16_t>(png.width);
  picture.height = static_cast<std::uint16_t>(png.height);
  picture.pixels = std::move(png.pixels);
  codec::PictureSource source(picture);
  const std::uint8_t lineMode = png.tallPixels ? kLineModeTall : 0;
  const std::uint16_t code =
      codec::PiEncodeMemory(area_,
                            {kParagraphs, x1, y1, picture.width, picture.height, lineMode,
                             png.palette.data(), comment},
                            source, converted.file);
  if (code != 0) return Refused("cannot be written as Pi (error " + std::to_string(code) + ")");
  converted.ok = true;
  return converted;
}

}  // namespace rimo::convert
