#include "display/pi/whole_picture.h"

#include <algorithm>
#include <vector>

#include "display/pi/pi_decoder.h"

namespace rimo::codec {
namespace {

// Bytes unlike the decoder's zero fill, put after a file to see whether its picture needs them.
constexpr std::size_t kProbeBytes = 64;
// The writer ends every file with at least three zero bytes after its stream.
constexpr std::size_t kPaddingBytes = 3;

bool EndsInPadding(std::span<const std::uint8_t> file) {
  return file.size() >= kPaddingBytes &&
         std::all_of(file.end() - kPaddingBytes, file.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

WholeDecode DecodeWholePicture(DecodeContext& context, WorkArea& area, std::uint16_t paragraphs,
                               std::span<const std::uint8_t> file, Picture& picture) {
  // The header is read as the viewer reads it, the comment to its 0x1A (and shown nowhere).
  constexpr std::uint8_t kAsTheViewer = optShowComment;
  WholeDecode decode;
  PictureSink sink(picture);
  const DecodeRequest request{paragraphs, -1, -1, 100, kAsTheViewer};
  decode.result = PiDecodeMemory(context, file, area, request, sink);
  if (decode.result != 0 || EndsInPadding(file)) return decode;
  std::vector<std::uint8_t> probed(file.begin(), file.end());
  probed.resize(file.size() + kProbeBytes, 0xFF);
  Picture probe;
  PictureSink probeSink(probe);
  const std::int16_t probeResult = PiDecodeMemory(context, probed, area, request, probeSink);
  // The probe's header is the file's: the work area holds the file's palette either way.
  decode.brokenOff = probeResult != 0 || probe.pixels != picture.pixels;
  return decode;
}

}  // namespace rimo::codec
