// The viewer's decode over the work area: the memory test, the read buffer in the work area and
// the moment a failed read is noticed, DOS error numbers, the comment on the console; the
// stream itself is decoded by the codec's core (codec/decoder.h).
#include "display/pi/pi_decoder.h"

#include <algorithm>
#include <cstring>

#include "codec/decoder.h"
#include "codec/pi_format.h"
#include "display/pi/pi_streams.h"

namespace rimo::codec {
using detail::PiInput;

namespace {

using platform::dos_error::kInsufficientMemory;
using platform::dos_error::kInvalidData;

// The smallest read buffer we work with; a smaller work area is refused.
constexpr std::size_t kMinReadBuffer = 1024;

static_assert(kLayoutBytes - kReadBufferOffset == kHeaderRoom);
static_assert(kLineBufferBytes >= 6 * kPiMaxWidth);
static_assert(offsetof(DecoderLayout, lineBuffer) >= kLineBufferLead);

// Closes the file on every way out of the decode.
class OpenFile {
 public:
  explicit OpenFile(PiInput& input) : input_(input) {}
  ~OpenFile() { input_.Close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

 private:
  PiInput& input_;
};

// The read buffer. Every fill asks for its whole size; what the file does not deliver reads as
// zero bytes. A refill is made when the stream needs a byte beyond the buffer, a little ahead of
// the bits being decoded; a failed refill is therefore only reported once the decoding has
// taken a bit of the buffer's last byte, the moment a byte-by-byte reader would have refilled.
//
// The zeros after a fill's data are written a few at once and the rest only when the decoding
// reaches them: most files end well inside the buffer, and clearing all of it would cost a small
// picture's decode a good part of its time.
class ReadBuffer final : public StreamInput {
 public:
  ReadBuffer(std::uint8_t* data, std::size_t size, PiInput& input)
      : data_(data), size_(size), input_(input) {}

  // The last fill's bytes in place so far: its data and the first zeros after it.
  std::span<const std::uint8_t> Ready() const { return {data_, ready_}; }
  // All of the buffer, the zeros after the data written first.
  std::span<const std::uint8_t> Bytes() {
    ZeroRest();
    return {data_, size_};
  }

  std::uint16_t Fill() {
    std::size_t got = 0;
    const std::uint16_t code = input_.Read(data_, size_, got);
    if (code != 0) got = 0;
    got = std::min(got, size_);
    ready_ = std::min(size_, got + kZerosAhead);
    std::memset(data_ + got, 0, ready_ - got);
    return code;
  }

  [[gnu::noinline]] ByteRun Next() override {
    if (ready_ < size_) {
      // Still the same fill: its remaining zeros.
      const std::size_t from = ready_;
      ZeroRest();
      return {data_ + from, data_ + size_};
    }
    if (error_ == 0) {
      const std::uint16_t code = Fill();
      if (code != 0) {
        // Reported once the decoding has taken a bit past the first bit of the last byte of the
        // buffer before the failed fill: a reader going byte by byte would then have asked for
        // the fill.
        error_ = code;
        Fail(code, (fillStart_ + size_) * 8 - 8);
      }
    }
    fillStart_ += size_;
    return {data_, data_ + ready_};
  }

  std::uint64_t BitsTaken(const std::uint8_t* position, unsigned count,
                          unsigned ahead) const override {
    return (fillStart_ + static_cast<std::uint64_t>(position - data_)) * 8 - count - ahead;
  }

 private:
  static constexpr std::size_t kZerosAhead = 64;

  void ZeroRest() {
    std::memset(data_ + ready_, 0, size_ - ready_);
    ready_ = size_;
  }

  std::uint8_t* data_;
  std::size_t size_;
  PiInput& input_;
  std::size_t ready_ = 0;        // the bytes of the last fill in place, data and zeros
  std::uint64_t fillStart_ = 0;  // the file offset of the buffer's first byte
  std::uint16_t error_ = 0;  // the code of the first failed fill
};

// The work area's sink behind the core's: the lines go on to the viewer's sink with the work
// area, and a whole picture counts its lines as output.
class WorkAreaLines final : public LineSink {
 public:
  WorkAreaLines(WorkArea& area, DecodeSink& sink) : area_(area), sink_(sink) {}
  bool Lines() override { return sink_.OutputLines(area_); }
  void PictureDone() override {
    DecoderLayout& layout = area_.Decoder();
    layout.outputLine = static_cast<std::int16_t>(layout.outputLine + layout.linesLeft);
    layout.linesLeft = 0;
    sink_.PictureDone(area_);
  }

 private:
  WorkArea& area_;
  DecodeSink& sink_;
};

}  // namespace

std::int16_t detail::Decode(DecodeContext& context, PiInput& input, WorkArea& area,
                            const DecodeRequest& request, DecodeSink& sink) {
  if (context.current != &area) context.paletteRead = false;
  context.current = &area;
  context.bitsTaken = 0;
  DecoderLayout& layout = area.Decoder();
  BeginDecode(layout, request.x, request.y, request.brightness, request.optionMask);

  // Never more than the block really holds.
  const std::size_t paragraphs = std::min(request.memoryParagraphs, area.Paragraphs());
  const std::size_t readEnd = std::min(paragraphs * kParagraph, kLayoutBytes);
  if (readEnd < kReadBufferOffset + kMinReadBuffer) return kInsufficientMemory;
  layout.readSize = static_cast<std::uint16_t>(readEnd - kReadBufferOffset);

  if (const std::uint16_t code = input.Open(); code != 0) return static_cast<std::int16_t>(code);
  OpenFile open(input);
  ReadBuffer buffer(area.Data() + kReadBufferOffset, layout.readSize, input);
  if (const std::uint16_t code = buffer.Fill(); code != 0) return static_cast<std::int16_t>(code);

  // The header, from the first fill only.
  const bool showComment = (request.optionMask & optShowComment) != 0;
  // Read from the bytes in place; a header that runs past them is read again from the whole
  // buffer (a read that succeeds on the first bytes reads the same on all of them).
  PiHeader header;
  const CommentScan scan = showComment ? CommentScan::kToCommentEnd : CommentScan::kToDummyEnd;
  HeaderRead read = ReadHeader(buffer.Ready(), header, scan);
  if (read.status == HeaderStatus::kNoCommentEnd || read.status == HeaderStatus::kNoDummyEnd ||
      read.status == HeaderStatus::kTruncated) {
    read = ReadHeader(buffer.Bytes(), header, scan);
  }
  if (read.status == HeaderStatus::kNotPi) return kNotPi;
  if (showComment && read.CommentKnown()) input.ShowComment(header.comment);
  if (read.status == HeaderStatus::kNot16Colours) return kNot16Colours;
  if (read.status != HeaderStatus::kOk) return kInvalidData;

  if (request.optionMask & optScreenSetup) sink.SetUpScreen(area, header.Aspect());
  const auto x = request.x < 0 ? static_cast<std::int16_t>(header.positionX) : request.x;
  const auto y = request.y < 0 ? static_cast<std::int16_t>(header.positionY) : request.y;
  StartPicture(layout, x, y, header.width, header.height,
               StoreRoom(area, request.memoryParagraphs));
  std::memcpy(layout.palette, header.palette.data(), kPaletteBytes);
  context.paletteRead = true;
  if (request.optionMask & optSetPalette) sink.ProgramPalette(area);

  const std::span<const std::uint8_t> ready = buffer.Ready();
  const ByteRun start{ready.data() + read.streamOffset, ready.data() + ready.size()};
  // Input that cannot fail may go straight into a sink's buffer for the whole picture.
  std::uint8_t* const picture =
      input.CanFail() ? nullptr
                      : sink.PictureBuffer(area, PictureBufferBytes(header.width, header.height));
  const DecodeState state{header.width, header.height, layout.colourTables, layout.lineBuffer,
                          kLineBufferBytes};
  WorkAreaLines lines(area, sink);
  const StreamOutcome outcome = DecodeStream(state, buffer, start, lines, picture);
  if (outcome.failure == 0) context.bitsTaken = outcome.bitsTaken;
  return static_cast<std::int16_t>(outcome.failure);
}

std::int16_t PiDecodeMemory(DecodeContext& context, std::span<const std::uint8_t> file,
                            WorkArea& area, const DecodeRequest& request, DecodeSink& sink) {
  detail::MemoryInput input(file);
  return detail::Decode(context, input, area, request, sink);
}

}  // namespace rimo::codec
