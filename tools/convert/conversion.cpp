// Pi to PNG and PNG to Pi for one picture, in memory, through the program's own codec.
#include "tools/convert/conversion.h"

#include <algorithm>
#include <array>
#include <limits>

#include "codec/pi_decoder.h"
#include "codec/pi_encoder.h"
#include "codec/pi_format.h"
#include "codec/picture_io.h"
#include "platform/dos/dos.h"
#include "platform/formats/png_io.h"
#include "platform/formats/sjis.h"

namespace rimo::convert {
namespace {

// Exactly the 64 KB that the decoder and the encoder lay out: no off-screen store, which a
// whole picture in memory has no use for.
constexpr std::uint16_t kParagraphs = codec::kStoreParagraph;
// The decoder reads the header from its first fill of the read buffer.
constexpr std::size_t kFirstFill = codec::kLayoutBytes - codec::kReadBufferOffset;
constexpr std::uint32_t kMaxHeight = std::numeric_limits<std::uint16_t>::max();
constexpr platform::PngLimits kPiLimits{codec::kMinWidth, codec::kPiMaxWidth, kMaxHeight};
constexpr std::uint8_t kLineModeTall = 0x02;
constexpr std::array<std::uint8_t, 2> kTallAspect = {2, 1};
// Bytes unlike the decoder's zero fill, put after a file to see whether its picture needs them.
constexpr std::size_t kProbeBytes = 64;
// The writer ends every file with at least three zero bytes after its stream.
constexpr std::size_t kPaddingBytes = 3;

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

Converted Refused(std::string reason) {
  Converted result;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

std::string HeaderProblem(codec::HeaderStatus status, const codec::PiHeader& header) {
  using codec::HeaderStatus;
  switch (status) {
    case HeaderStatus::kOk: return {};
    case HeaderStatus::kNotPi: return "not a Pi file";
    case HeaderStatus::kNoCommentEnd: return "damaged Pi file: its comment has no end";
    case HeaderStatus::kNoDummyEnd: return "damaged Pi file: its header has no end";
    case HeaderStatus::kNot16Colours:
      return "not a 16-colour Pi file (plane count " + std::to_string(header.planes) + ")";
    case HeaderStatus::kTruncated: return "damaged Pi file: its header breaks off";
    case HeaderStatus::kBadSize:
      return "damaged Pi file: no picture can be " + SizeText(header.width, header.height) +
             " pixels";
  }
  return "damaged Pi file";
}

namespace {

bool EndsInPadding(std::span<const std::uint8_t> file) {
  return file.size() >= kPaddingBytes &&
         std::all_of(file.end() - kPaddingBytes, file.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

FileKind KindOf(std::span<const std::uint8_t> bytes) {
  if (platform::HasPngSignature(bytes)) return FileKind::kPng;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'i') return FileKind::kPi;
  return FileKind::kOther;
}

std::string CutSjis(std::string_view sjis, std::size_t limit) {
  std::size_t end = 0;
  while (end < sjis.size()) {
    const auto b = static_cast<unsigned char>(sjis[end]);
    const bool pair = platform::IsSjisLead(b) && end + 1 < sjis.size() &&
                      platform::IsSjisTrail(static_cast<unsigned char>(sjis[end + 1]));
    const std::size_t length = pair ? 2 : 1;
    if (end + length > limit) break;
    end += length;
  }
  return std::string(sjis.substr(0, end));
}

Converter::Converter() : area_(kParagraphs) {}

Converted Converter::PiToPng(std::span<const std::uint8_t> pi) {
  codec::PiHeader header;
  const codec::HeaderRead headerRead = codec::ReadHeader(
      pi.first(std::min(pi.size(), kFirstFill)), header, codec::CommentScan::kToCommentEnd);
  if (headerRead.status != codec::HeaderStatus::kOk) {
    return Refused(HeaderProblem(headerRead.status, header));
  }

  codec::Picture picture;
  codec::PictureSink sink(picture);
  const std::int16_t result =
      codec::PiDecodeMemory(context_, pi, area_, {.memoryParagraphs = kParagraphs}, sink);
  if (result != 0) return Refused("damaged Pi file (error " + std::to_string(result) + ")");

  Converted converted;
  if (!EndsInPadding(pi)) {
    // A file cut short decodes from zero bytes past its end. Whether the picture needed bytes the
    // file lacks shows when other bytes stand there instead.
    std::vector<std::uint8_t> probed(pi.begin(), pi.end());
    probed.resize(pi.size() + kProbeBytes, 0xFF);
    codec::Picture probe;
    codec::PictureSink probeSink(probe);
    const std::int16_t probeResult =
        codec::PiDecodeMemory(context_, probed, area_, {.memoryParagraphs = kParagraphs}, probeSink);
    if (probeResult != 0 || probe.pixels != picture.pixels) {
      converted.warnings.push_back(
          "the file breaks off before the end of its picture; the missing part is decoded from "
          "zero bytes");
    }
  }

  const codec::DecoderLayout& layout = area_.Decoder();
  platform::IndexedPicture png = platform::SixteenColourPicture(
      picture.width, picture.height, std::move(picture.pixels), layout.palette);
  png.comment = platform::SjisToUtf8(header.comment);
  png.hasPosition = header.HasPosition();
  png.positionX = static_cast<std::int16_t>(header.positionX);
  png.positionY = static_cast<std::int16_t>(header.positionY);
  png.tallPixels = header.aspect == kTallAspect;

  std::string reason;
  if (!platform::WriteIndexedPng(png, converted.file, reason)) {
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
  if (comment.size() > kCommentLimit) {
    comment = CutSjis(comment, kCommentLimit);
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
