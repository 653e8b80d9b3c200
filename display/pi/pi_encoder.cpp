// The saver's encode over the work area: its layout's fields, the write buffer after them, DOS
// error numbers; the picture itself is coded by the codec's core (codec/encoder.h).
#include "display/pi/pi_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/encoder.h"
#include "codec/pi_format.h"
#include "display/pi/pi_streams.h"

namespace rimo::codec {
namespace {

using platform::dos_error::kInsufficientMemory;
using platform::dos_error::kInvalidData;

// The smallest write buffer we work with; a smaller work area is refused.
constexpr std::size_t kMinWriteBuffer = 512;

// The coding reads past the six lines: the write buffer follows them.
static_assert(kLineBufferBytes + kMinWriteBuffer >= EncoderLineBufferBytes(kPiMaxWidth));

// The work area's source behind the core's: the saver's source fills the lines and says when
// the last rows are in; the work area records when none is left.
class WorkAreaSource final : public LineSource {
 public:
  WorkAreaSource(WorkArea& area, EncodeSource& source) : area_(area), source_(source) {}
  Batch NextLines() override {
    const EncodeSource::Batch batch = source_.CaptureLines(area_);
    EncoderLayout& layout = area_.Encoder();
    if (batch.pairs == 0) layout.endSeen = 1;
    return {batch.cursor, batch.pairs, layout.endSeen != 0};
  }

 private:
  WorkArea& area_;
  EncodeSource& source_;
};

// The usable part of the work area: the first 64 KB at most, never more than the block holds.
std::size_t UsableBytes(const WorkArea& area, std::uint16_t memoryParagraphs) {
  return std::min({std::size_t{memoryParagraphs} * kParagraph, kLayoutBytes, area.Bytes()});
}

// Header and stream into `drain`. Returns 0 or the code of the first failed write.
std::uint16_t Encode(WorkArea& area, const EncodeRequest& request, EncodeSource& source,
                     ByteDrain& drain) {
  EncoderLayout& layout = area.Encoder();
  layout.x1 = request.x1;
  layout.y1 = request.y1;
  layout.width = request.width;
  layout.height = request.height;
  layout.nextRow = request.y1;
  layout.rowsLeft = request.height;
  layout.endSeen = 0;
  layout.lineMode = request.lineMode;

  PiHeader header;
  header.comment = request.comment.substr(0, request.comment.find('\0'));
  header.mode = (request.lineMode & 1) ? kModeNoPalette : 0;
  if (request.lineMode & 2) header.aspect = {2, 1};
  header.positionX = static_cast<std::uint16_t>(request.x1);
  header.positionY = static_cast<std::uint16_t>(request.y1);
  header.width = request.width;
  header.height = request.height;
  if (request.palette != nullptr) {
    std::memcpy(header.palette.data(), request.palette, kPaletteBytes);
  }

  const std::size_t usable = UsableBytes(area, request.memoryParagraphs);
  WriteBuffer buffer(area.Data() + kWriteBufferOffset, area.Data() + usable, drain);
  const EncodeState state{request.width, request.height, layout.colourTables, layout.lineBuffer};
  WorkAreaSource lines(area, source);
  return EncodePicture(header, state, lines, buffer);
}

// The checks made before anything is created.
std::uint16_t CheckRequest(const WorkArea& area, const EncodeRequest& request) {
  if (!SizeCodable(request.width, request.height)) return kInvalidData;
  if (UsableBytes(area, request.memoryParagraphs) < kWriteBufferOffset + kMinWriteBuffer) {
    return kInsufficientMemory;
  }
  return 0;
}

}  // namespace

std::uint16_t detail::CheckEncodeArguments(const WorkArea& area, const EncodeRequest& request) {
  return CheckRequest(area, request);
}

std::uint16_t detail::EncodeTo(ByteDrain& drain, WorkArea& area, const EncodeRequest& request,
                               EncodeSource& source) {
  if (const std::uint16_t code = CheckRequest(area, request)) return code;
  return Encode(area, request, source, drain);
}

std::uint16_t PiEncodeMemory(WorkArea& area, const EncodeRequest& request, EncodeSource& source,
                             std::vector<std::uint8_t>& file) {
  file.clear();
  VectorDrain drain(file);
  return detail::EncodeTo(drain, area, request, source);
}

}  // namespace rimo::codec
