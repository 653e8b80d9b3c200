// librimo-pi: the C interface of rimo/pi.h over the codec.
//
// The codec's internals are reached in four places only, each marked "codec:" below: the header
// read, the decode with its sink, the test for a file that breaks off, and the encode with its
// source and drain. Everything else here is the interface's own: arguments, limits, messages,
// the caller's buffers.
//
// No C++ exception leaves a function of the interface: a failed allocation is caught at each
// entry point and becomes RIMO_PI_ERROR_NO_MEMORY; nothing else here throws. Nothing is global:
// each decoder holds its own line buffer and tables, each encode makes its own. Their memory is
// in proportion to the picture (six lines and the tables); the file is read in place, and the
// pixels go straight to the caller's buffer.

// The interface's functions are the library's only exported symbols (the rest is built with
// -fvisibility=hidden); their first declaration gives them the default visibility.
#pragma GCC visibility push(default)
#include "codec/include/rimo/pi.h"
#pragma GCC visibility pop

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/bit_io.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/pi_format.h"
#include "formats/sjis.h"

namespace {

using namespace rimo;

static_assert(RIMO_PI_HEADER_ROOM == codec::kHeaderRoom,
              "the header room is the viewer's: its first fill");
static_assert(codec::kPiMaxWidth == 1280);
#ifdef RIMO_PI_PROJECT_VERSION
static_assert(RIMO_PI_VERSION == RIMO_PI_PROJECT_VERSION,
              "rimo/pi.h's version is the project's version");
#endif

constexpr std::size_t kRoom = RIMO_PI_HEADER_ROOM;
constexpr std::size_t kMaxWidth = 1280;
constexpr std::uint32_t kMaxHeight = 65535;
constexpr unsigned kDecodeFlags = RIMO_PI_ALLOW_TRUNCATED;
constexpr unsigned kHeaderFlags = RIMO_PI_PREFIX;
// The write buffer of an encode into memory of the library's.
constexpr std::size_t kAllocWriteBuffer = 65536;

// The words of each code, without numbers (rimo_pi_strerror, and a decoder's message where the
// reason has no numbers to give).
const char* Reason(int error) {
  switch (error) {
    case RIMO_PI_OK: return "no error";
    case RIMO_PI_ERROR_ARGUMENT: return "bad argument: a null pointer, a bad size or stride, or no header read";
    case RIMO_PI_ERROR_NO_MEMORY: return "out of memory";
    case RIMO_PI_ERROR_NEED_MORE: return "the header needs more of the file";
    case RIMO_PI_ERROR_NOT_PI: return "not a Pi file";
    case RIMO_PI_ERROR_NO_COMMENT_END: return "damaged Pi file: its comment has no end";
    case RIMO_PI_ERROR_HEADER_TOO_LONG:
      return "damaged Pi file: its header is longer than the 57168 bytes of the read buffer";
    case RIMO_PI_ERROR_NOT_16_COLOURS: return "not a 16-colour Pi file";
    case RIMO_PI_ERROR_BAD_SIZE: return "no Pi picture can be of that size";
    case RIMO_PI_ERROR_TOO_LARGE: return "the picture is larger than the limits set";
    case RIMO_PI_ERROR_TRUNCATED: return "damaged Pi file: it breaks off before the end of its picture";
    case RIMO_PI_ERROR_BUFFER_TOO_SMALL: return "the output buffer is too small";
    case RIMO_PI_ERROR_ABORTED: return "the row callback stopped the decode";
    case RIMO_PI_ERROR_BAD_PIXEL: return "a pixel above colour 15";
    case RIMO_PI_ERROR_BAD_COMMENT:
      return "a comment that holds a 0x1A or is too long for a Pi header";
  }
  return "unknown rimo_pi error code";
}

// ---- Shift-JIS -------------------------------------------------------------------------------

// The comments' conversions: the one Shift-JIS converter of formats/sjis.
std::string SjisToUtf8(std::string_view sjis) { return platform::SjisToUtf8(sjis); }
std::string Utf8ToSjis(std::string_view utf8) { return platform::Utf8ToSjis(utf8); }

// Copies `text` as snprintf would; returns its whole length.
std::size_t PutText(const std::string& text, char* out, std::size_t outSize) {
  if (out != nullptr && outSize > 0) {
    const std::size_t n = std::min(text.size(), outSize - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

// ---- Pixels out ------------------------------------------------------------------------------

// Where a decode's rows go: the caller's indexed or RGBA buffer, or the caller's callback.
struct Output {
  enum class Kind { kIndexed, kRgba, kRows } kind = Kind::kIndexed;
  std::uint8_t* buffer = nullptr;
  std::size_t stride = 0;
  const std::uint8_t* palette = nullptr;  // 48 bytes, for RGBA
  rimo_pi_row_callback callback = nullptr;
  void* user = nullptr;
};

// codec: the decoder's sink. Rows arrive four at a time in the line buffer (colour x 16 per
// byte); an indexed picture whose rows lie back to back may be decoded straight into the
// caller's buffer instead (Decode).
class CallerSink final : public codec::LineSink {
 public:
  CallerSink(const Output& output, const codec::DecodeState& state)
      : out_(output), state_(state) {
    if (out_.kind == Output::Kind::kRgba) {
      for (unsigned colour = 0; colour < 16; ++colour) {
        const std::uint8_t* rgb = out_.palette + 3 * colour;
        const std::uint8_t pixel[4] = {rgb[0], rgb[1], rgb[2], 255};
        std::memcpy(&rgba_[colour], pixel, 4);
      }
    }
  }

  bool Lines() override {
    const std::size_t width = state_.width;
    const std::uint8_t* line = state_.lineBuffer + 2 * width;
    for (int i = 0; i < 4; ++i, line += width) {
      if (!Row(nextRow_, line, width)) {
        aborted_ = true;
        return true;
      }
      if (++nextRow_ == state_.height) return true;
    }
    codec::MoveHistoryLines(state_);
    return false;
  }

  bool Aborted() const { return aborted_; }

 private:
  // One stored line, colour x 16 per byte; false to stop.
  bool Row(std::uint32_t row, const std::uint8_t* line, std::size_t width) {
    switch (out_.kind) {
      case Output::Kind::kIndexed: {
        std::uint8_t* to = out_.buffer + row * out_.stride;
        for (std::size_t x = 0; x < width; ++x) to[x] = static_cast<std::uint8_t>(line[x] >> 4);
        return true;
      }
      case Output::Kind::kRgba: {
        std::uint8_t* to = out_.buffer + row * out_.stride;
        for (std::size_t x = 0; x < width; ++x) std::memcpy(to + 4 * x, &rgba_[line[x] >> 4], 4);
        return true;
      }
      case Output::Kind::kRows: {
        for (std::size_t x = 0; x < width; ++x) row_[x] = static_cast<std::uint8_t>(line[x] >> 4);
        return out_.callback(out_.user, row, row_.data()) == 0;
      }
    }
    return true;
  }

  Output out_;
  const codec::DecodeState& state_;
  std::uint32_t nextRow_ = 0;  // the next stored line to hand on
  std::array<std::uint8_t, kMaxWidth> row_{};
  std::array<std::uint32_t, 16> rgba_{};  // each colour's four bytes
  bool aborted_ = false;
};

// ---- The decoder -----------------------------------------------------------------------------

// A header read that ran past the bytes it was given.
bool RanPastTheBytes(codec::HeaderStatus status) {
  using codec::HeaderStatus;
  return status == HeaderStatus::kNoCommentEnd || status == HeaderStatus::kNoDummyEnd ||
         status == HeaderStatus::kTruncated;
}

}  // namespace

struct rimo_pi_decoder {
  // Limits; 0: none.
  std::uint32_t maxWidth = 0;
  std::uint32_t maxHeight = 0;
  std::uint64_t maxPixels = 0;

  // The file of the last header read, and what it holds.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool haveHeader = false;
  rimo_pi_info info{};
  std::string comment;
  std::string commentUtf8;
  bool truncated = false;

  char message[160] = "";

  // codec: the decoder's memory, kept from one decode to the next: the line buffer (its lead,
  // six lines of the picture and the room after them) and the colour tables.
  std::vector<std::uint8_t> lines;
  std::array<std::uint8_t, codec::kColourTablesBytes> tables{};

  int Fail(int error) {
    std::snprintf(message, sizeof message, "%s", Reason(error));
    return error;
  }
  [[gnu::format(printf, 3, 4)]] int Fail(int error, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    return error;
  }
  int Succeed() {
    message[0] = '\0';
    return RIMO_PI_OK;
  }
  void Forget() {
    haveHeader = false;
    data = nullptr;
    size = 0;
    truncated = false;
  }

  int ReadHeader(const std::uint8_t* bytes, std::size_t byteCount, unsigned flags);
  int Decode(Output output, unsigned flags);
};

int rimo_pi_decoder::ReadHeader(const std::uint8_t* bytes, std::size_t byteCount, unsigned flags) {
  Forget();
  const std::span<const std::uint8_t> file(bytes, byteCount);
  // codec: the header, read from the first fill as the viewer reads it. A read that succeeds on
  // the file's bytes alone reads the same with zero bytes after them; one that runs past them is
  // read again from the fill.
  codec::PiHeader header;
  std::vector<std::uint8_t> padded;  // the first fill of a file shorter than it, when needed
  codec::HeaderRead read =
      codec::ReadHeader(file.first(std::min(byteCount, kRoom)), header,
                        codec::CommentScan::kToCommentEnd);
  if (byteCount < kRoom) {
    if ((flags & RIMO_PI_PREFIX) != 0) {
      const bool startsLikePi = std::memcmp(bytes, "Pi", byteCount < 2 ? byteCount : 2) == 0;
      if ((read.status == codec::HeaderStatus::kNotPi && byteCount < 2 && startsLikePi) ||
          RanPastTheBytes(read.status)) {
        return Fail(RIMO_PI_ERROR_NEED_MORE,
                    "the header needs more than the %zu bytes of the file given so far",
                    byteCount);
      }
    }
    if (RanPastTheBytes(read.status)) {
      read = codec::ReadHeaderAsViewer(file, header, codec::CommentScan::kToCommentEnd, padded,
                                       kRoom);
    }
  }

  switch (read.status) {
    case codec::HeaderStatus::kOk: break;
    case codec::HeaderStatus::kNotPi: return Fail(RIMO_PI_ERROR_NOT_PI);
    case codec::HeaderStatus::kNoCommentEnd:
      // Zero bytes follow a shorter file in the fill, so only its 0x1A can be missing; in a
      // longer file the header does not end within the fill.
      return Fail(byteCount >= kRoom ? RIMO_PI_ERROR_HEADER_TOO_LONG : RIMO_PI_ERROR_NO_COMMENT_END);
    case codec::HeaderStatus::kNoDummyEnd:
    case codec::HeaderStatus::kTruncated: return Fail(RIMO_PI_ERROR_HEADER_TOO_LONG);
    case codec::HeaderStatus::kNot16Colours:
      return Fail(RIMO_PI_ERROR_NOT_16_COLOURS, "not a 16-colour Pi file (plane count %u)",
                  unsigned{header.planes});
    case codec::HeaderStatus::kBadSize:
      return Fail(RIMO_PI_ERROR_BAD_SIZE, "damaged Pi file: no picture can be %u x %u pixels",
                  unsigned{header.width}, unsigned{header.height});
  }

  const std::uint32_t width = header.width;
  const std::uint32_t height = header.height;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (maxWidth != 0 && width > maxWidth) {
    return Fail(RIMO_PI_ERROR_TOO_LARGE,
                "the picture is %u pixels wide, more than the limit of %u", unsigned{width},
                unsigned{maxWidth});
  }
  if (maxHeight != 0 && height > maxHeight) {
    return Fail(RIMO_PI_ERROR_TOO_LARGE, "the picture is %u lines high, more than the limit of %u",
                unsigned{height}, unsigned{maxHeight});
  }
  if (maxPixels != 0 && pixels > maxPixels) {
    return Fail(RIMO_PI_ERROR_TOO_LARGE,
                "the picture's %u x %u pixels are more than the limit of %llu", unsigned{width},
                unsigned{height}, static_cast<unsigned long long>(maxPixels));
  }

  comment.assign(header.comment);
  commentUtf8 = SjisToUtf8(std::string_view(comment).substr(0, comment.find('\0')));

  info = rimo_pi_info{};
  info.struct_size = sizeof(rimo_pi_info);
  info.width = width;
  info.height = height;
  std::memcpy(info.palette, header.palette.data(), sizeof info.palette);
  info.has_palette = header.HasPalette() ? 1 : 0;
  info.x = static_cast<std::int16_t>(header.positionX);
  info.y = static_cast<std::int16_t>(header.positionY);
  info.has_position = header.HasPosition() ? 1 : 0;
  info.aspect[0] = header.aspect[0];
  info.aspect[1] = header.aspect[1];
  info.is_200_line = header.Aspect() == codec::kLineDoublingAspect ? 1 : 0;
  info.mode = header.mode;
  std::memcpy(info.machine, header.machine.data(), sizeof info.machine);
  info.comment = comment.c_str();
  info.comment_size = comment.size();
  info.comment_utf8 = commentUtf8.c_str();
  info.header_size = read.streamOffset;

  data = bytes;
  size = byteCount;
  haveHeader = true;
  return Succeed();
}

int rimo_pi_decoder::Decode(Output output, unsigned flags) {
  truncated = false;
  if (!haveHeader) return Fail(RIMO_PI_ERROR_ARGUMENT, "no header has been read");
  if ((flags & ~kDecodeFlags) != 0) {
    return Fail(RIMO_PI_ERROR_ARGUMENT, "unknown decode flags 0x%x", flags & ~kDecodeFlags);
  }
  const std::span<const std::uint8_t> file(data, size);
  // codec: the stream, read in place from the file's bytes (zero bytes past their end), into the
  // line buffer four lines at a time, or straight into an indexed buffer that holds the rows
  // back to back (the decoder writes the pixel past an odd picture's end too: only a buffer with
  // room for it takes the picture whole).
  const auto width = static_cast<std::uint16_t>(info.width);
  const auto height = static_cast<std::uint16_t>(info.height);
  const std::size_t lineBytes = codec::LineBufferBytesFor(width);
  lines.resize(codec::kLineBufferLead + lineBytes);
  const codec::DecodeState state{width, height, tables.data(),
                                 lines.data() + codec::kLineBufferLead, lineBytes};
  std::uint8_t* const picture =
      output.kind == Output::Kind::kIndexed && output.stride == width &&
              codec::PictureBufferBytes(width, height) == std::size_t{width} * height
          ? output.buffer
          : nullptr;
  CallerSink sink(output, state);
  codec::SpanInput input(file, info.header_size);
  const codec::StreamOutcome outcome = codec::DecodeStream(state, input, input.Start(), sink,
                                                           picture);
  if (sink.Aborted()) return Fail(RIMO_PI_ERROR_ABORTED);

  // codec: the picture needed bytes past the file's end when its header did, or its stream's
  // codes run past the last byte.
  const bool brokenOff = info.header_size > size || outcome.bitsTaken > std::uint64_t{8} * size;
  truncated = brokenOff;
  if (brokenOff && (flags & RIMO_PI_ALLOW_TRUNCATED) == 0) return Fail(RIMO_PI_ERROR_TRUNCATED);
  return Succeed();
}

namespace {

// ---- The encoder -----------------------------------------------------------------------------

// codec: the encoder's source, the caller's rows (already checked to hold colours 0..15).
class CallerSource final : public codec::LineSource {
 public:
  CallerSource(const rimo_pi_image& image, const codec::EncodeState& state)
      : image_(image), state_(state) {}

  Batch NextLines() override {
    const std::size_t width = state_.width;
    codec::MoveEncoderHistoryLines(state_);
    std::uint32_t rows = 0;
    for (; rows < 4 && row_ < state_.height; ++rows, ++row_) {
      std::memcpy(state_.lineBuffer + (2 + rows) * width, image_.pixels + row_ * image_.stride,
                  width);
    }
    Batch batch = codec::BatchAfter(width, rows);
    batch.last = row_ == state_.height;
    return batch;
  }

 private:
  const rimo_pi_image& image_;
  const codec::EncodeState& state_;
  std::size_t row_ = 0;  // the next row to hand on
};

// Where the encoded bytes go: the caller's buffer, or memory of the library's that grows.
class OutputDrain final : public codec::ByteDrain {
 public:
  static constexpr std::uint16_t kFull = 1;
  static constexpr std::uint16_t kNoMemory = 2;

  // The caller's buffer.
  OutputDrain(std::uint8_t* out, std::size_t size) : out_(out), capacity_(size) {}
  // Memory of our own, never more than `bound`.
  explicit OutputDrain(std::size_t bound) : grows_(true), bound_(bound) {}
  ~OutputDrain() override {
    if (grows_) std::free(out_);
  }
  OutputDrain(const OutputDrain&) = delete;
  OutputDrain& operator=(const OutputDrain&) = delete;

  std::uint16_t Write(const std::uint8_t* bytes, std::size_t count) override {
    if (count > capacity_ - size_) {
      if (!grows_ || count > bound_ - size_) return kFull;
      std::size_t capacity = std::max<std::size_t>(capacity_, 65536);
      while (capacity - size_ < count) capacity = capacity > bound_ / 2 ? bound_ : 2 * capacity;
      auto* grown = static_cast<std::uint8_t*>(std::realloc(out_, capacity));
      if (grown == nullptr) return kNoMemory;
      out_ = grown;
      capacity_ = capacity;
    }
    std::memcpy(out_ + size_, bytes, count);
    size_ += count;
    return 0;
  }

  std::size_t Size() const { return size_; }
  // Hands over memory of our own, cut to its size.
  std::uint8_t* Release() {
    if (auto* cut = static_cast<std::uint8_t*>(std::realloc(out_, std::max<std::size_t>(size_, 1))))
      out_ = cut;
    std::uint8_t* memory = out_;
    out_ = nullptr;
    return memory;
  }

 private:
  std::uint8_t* out_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool grows_ = false;
  std::size_t bound_ = 0;
};

// The caller's buffer as the write buffer itself: its bytes are in place once the buffer hands
// them on, which it does when it is full or at the end; a second hand-over means that the file
// is longer than the buffer.
class InPlaceDrain final : public codec::ByteDrain {
 public:
  std::uint16_t Write(const std::uint8_t*, std::size_t count) override {
    if (size_ != 0) return OutputDrain::kFull;
    size_ = count;
    return 0;
  }
  std::size_t Size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// The header's bytes for a comment of `commentSize` bytes.
std::size_t HeaderBytes(std::size_t commentSize, bool palette, bool position) {
  // "Pi", comment, 0x1A, 0x00, mode, aspect, planes, machine, extension length, its position
  // record, width, height, palette.
  return 2 + commentSize + 2 + 1 + 2 + 1 + 4 + 2 + (position ? 5 : 0) + 4 + (palette ? 48 : 0);
}

// The checks of an encode, in the order the fields are met; the comment as it is written.
int CheckImage(const rimo_pi_image* image, std::string_view& comment) {
  if (image == nullptr || image->struct_size < sizeof(rimo_pi_image)) return RIMO_PI_ERROR_ARGUMENT;
  if (!codec::SizeCodable(image->width, image->height) || image->height > kMaxHeight) {
    return RIMO_PI_ERROR_BAD_SIZE;
  }
  if (image->pixels == nullptr || image->stride < image->width) return RIMO_PI_ERROR_ARGUMENT;
  if (image->comment == nullptr && image->comment_size > 0) return RIMO_PI_ERROR_ARGUMENT;
  comment = image->comment == nullptr ? std::string_view()
                                      : std::string_view(image->comment, image->comment_size);
  // The comment is written up to its first 0x00: a reader that passes over the whole area up to
  // the first 0x00 takes the fields after it from there.
  comment = comment.substr(0, comment.find('\0'));
  if (comment.find(static_cast<char>(codec::kCommentEnd)) != std::string_view::npos ||
      HeaderBytes(comment.size(), image->palette != nullptr, image->x != 0 || image->y != 0) >
          kRoom) {
    return RIMO_PI_ERROR_BAD_COMMENT;
  }
  for (std::uint32_t row = 0; row < image->height; ++row) {
    const std::uint8_t* pixels = image->pixels + std::size_t{row} * image->stride;
    std::uint8_t any = 0;
    for (std::uint32_t x = 0; x < image->width; ++x) any |= pixels[x];
    if (any > 15) return RIMO_PI_ERROR_BAD_PIXEL;
  }
  return RIMO_PI_OK;
}

// codec: the encode, header and stream into `drain` through a write buffer of `bufferBytes`
// at `buffer`.
int Encode(const rimo_pi_image& image, std::string_view comment, codec::ByteDrain& drain,
           std::uint8_t* buffer, std::size_t bufferBytes) {
  codec::PiHeader header;
  header.comment = comment;
  header.mode = image.palette == nullptr ? codec::kModeNoPalette : 0;
  if (image.is_200_line) header.aspect = {2, 1};
  header.positionX = static_cast<std::uint16_t>(image.x);
  header.positionY = static_cast<std::uint16_t>(image.y);
  header.width = static_cast<std::uint16_t>(image.width);
  header.height = static_cast<std::uint16_t>(image.height);
  if (image.palette != nullptr) std::memcpy(header.palette.data(), image.palette, 48);
  std::vector<std::uint8_t> lines(codec::EncoderLineBufferBytes(image.width));
  std::array<std::uint8_t, codec::kColourTablesBytes> tables{};
  const codec::EncodeState state{header.width, header.height, tables.data(), lines.data()};
  CallerSource source(image, state);
  codec::WriteBuffer out(buffer, buffer + bufferBytes, drain);
  switch (codec::EncodePicture(header, state, source, out)) {
    case 0: return RIMO_PI_OK;
    case OutputDrain::kFull: return RIMO_PI_ERROR_BUFFER_TOO_SMALL;
    default: return RIMO_PI_ERROR_NO_MEMORY;
  }
}

}  // namespace

// ---- The interface ---------------------------------------------------------------------------

extern "C" {

unsigned rimo_pi_version(void) { return RIMO_PI_VERSION; }

const char* rimo_pi_strerror(int error) { return Reason(error); }

rimo_pi_decoder* rimo_pi_decoder_new(void) {
  try {
    auto decoder = std::make_unique<rimo_pi_decoder>();
    return decoder.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void rimo_pi_decoder_free(rimo_pi_decoder* decoder) { delete decoder; }

void rimo_pi_decoder_set_limits(rimo_pi_decoder* decoder, uint32_t max_width,
                                uint32_t max_height, uint64_t max_pixels) {
  if (decoder == nullptr) return;
  decoder->maxWidth = max_width;
  decoder->maxHeight = max_height;
  decoder->maxPixels = max_pixels;
}

int rimo_pi_read_header(rimo_pi_decoder* decoder, const void* data, size_t size, unsigned flags) {
  if (decoder == nullptr) return RIMO_PI_ERROR_ARGUMENT;
  decoder->Forget();
  if (data == nullptr && size > 0) return decoder->Fail(RIMO_PI_ERROR_ARGUMENT, "no file was given");
  if (data == nullptr) data = "";
  if ((flags & ~kHeaderFlags) != 0) {
    return decoder->Fail(RIMO_PI_ERROR_ARGUMENT, "unknown header flags 0x%x",
                         flags & ~kHeaderFlags);
  }
  try {
    return decoder->ReadHeader(static_cast<const std::uint8_t*>(data), size, flags);
  } catch (const std::bad_alloc&) {
    decoder->Forget();
    return decoder->Fail(RIMO_PI_ERROR_NO_MEMORY);
  }
}

const rimo_pi_info* rimo_pi_get_info(const rimo_pi_decoder* decoder) {
  return decoder != nullptr && decoder->haveHeader ? &decoder->info : nullptr;
}

const char* rimo_pi_decoder_message(const rimo_pi_decoder* decoder) {
  return decoder != nullptr ? decoder->message : Reason(RIMO_PI_ERROR_ARGUMENT);
}

int rimo_pi_decode_indexed(rimo_pi_decoder* decoder, uint8_t* pixels, size_t stride,
                           unsigned flags) {
  if (decoder == nullptr) return RIMO_PI_ERROR_ARGUMENT;
  if (pixels == nullptr) return decoder->Fail(RIMO_PI_ERROR_ARGUMENT, "no pixel buffer was given");
  if (decoder->haveHeader && stride < decoder->info.width) {
    return decoder->Fail(RIMO_PI_ERROR_ARGUMENT, "a stride of %zu bytes is less than the width %u",
                         stride, unsigned{decoder->info.width});
  }
  Output output;
  output.kind = Output::Kind::kIndexed;
  output.buffer = pixels;
  output.stride = stride;
  try {
    return decoder->Decode(output, flags);
  } catch (const std::bad_alloc&) {
    return decoder->Fail(RIMO_PI_ERROR_NO_MEMORY);
  }
}

int rimo_pi_decode_rgba(rimo_pi_decoder* decoder, uint8_t* rgba, size_t stride, unsigned flags) {
  if (decoder == nullptr) return RIMO_PI_ERROR_ARGUMENT;
  if (rgba == nullptr) return decoder->Fail(RIMO_PI_ERROR_ARGUMENT, "no pixel buffer was given");
  if (decoder->haveHeader && stride / 4 < decoder->info.width) {
    return decoder->Fail(RIMO_PI_ERROR_ARGUMENT,
                         "a stride of %zu bytes is less than 4 x the width %u", stride,
                         unsigned{decoder->info.width});
  }
  Output output;
  output.kind = Output::Kind::kRgba;
  output.buffer = rgba;
  output.stride = stride;
  output.palette = decoder->info.palette;
  try {
    return decoder->Decode(output, flags);
  } catch (const std::bad_alloc&) {
    return decoder->Fail(RIMO_PI_ERROR_NO_MEMORY);
  }
}

int rimo_pi_decode_rows(rimo_pi_decoder* decoder, rimo_pi_row_callback callback, void* user,
                        unsigned flags) {
  if (decoder == nullptr) return RIMO_PI_ERROR_ARGUMENT;
  if (callback == nullptr) return decoder->Fail(RIMO_PI_ERROR_ARGUMENT, "no row callback was given");
  Output output;
  output.kind = Output::Kind::kRows;
  output.callback = callback;
  output.user = user;
  try {
    return decoder->Decode(output, flags);
  } catch (const std::bad_alloc&) {
    return decoder->Fail(RIMO_PI_ERROR_NO_MEMORY);
  }
}

int rimo_pi_truncated(const rimo_pi_decoder* decoder) {
  return decoder != nullptr && decoder->truncated ? 1 : 0;
}

size_t rimo_pi_encode_bound(uint32_t width, uint32_t height, size_t comment_size) {
  if (!codec::SizeCodable(width, height) || height > kMaxHeight || comment_size > kRoom) return 0;
  // Every pair costs at most 16 bits: in a colour run its two colour codes (6 bits each at
  // most) and the bit after it, with the run's escape (3 bits at most) counted to its first
  // pair; in a copy of n pairs, its position code (3 bits) and length code (2 floor(log2 n) + 1
  // bits), at most 4 bits a pair. The stream opens with the first pair (12 bits at most) and
  // ends with 32 zero bits, and its last byte may be part-filled.
  const std::uint64_t pairs = (std::uint64_t{width} * height + 1) / 2;
  const std::uint64_t streamBits = 12 + 16 * pairs + 32;
  return HeaderBytes(comment_size, true, true) + static_cast<std::size_t>((streamBits + 7) / 8);
}

int rimo_pi_encode(const rimo_pi_image* image, uint8_t* out, size_t out_size, size_t* written) {
  if (written != nullptr) *written = 0;
  std::string_view comment;
  if (const int check = CheckImage(image, comment); check != RIMO_PI_OK) return check;
  if (out == nullptr) return RIMO_PI_ERROR_ARGUMENT;
  try {
    // Every file is longer than the eight bytes the writer needs at least.
    if (out_size < HeaderBytes(0, false, false)) return RIMO_PI_ERROR_BUFFER_TOO_SMALL;
    InPlaceDrain drain;
    const int result = Encode(*image, comment, drain, out, out_size);
    if (result == RIMO_PI_OK && written != nullptr) *written = drain.Size();
    return result;
  } catch (const std::bad_alloc&) {
    return RIMO_PI_ERROR_NO_MEMORY;
  }
}

int rimo_pi_encode_alloc(const rimo_pi_image* image, uint8_t** out, size_t* size) {
  if (out != nullptr) *out = nullptr;
  if (size != nullptr) *size = 0;
  std::string_view comment;
  if (const int check = CheckImage(image, comment); check != RIMO_PI_OK) return check;
  if (out == nullptr) return RIMO_PI_ERROR_ARGUMENT;
  try {
    const std::size_t bound = rimo_pi_encode_bound(image->width, image->height, comment.size());
    OutputDrain drain(bound);
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(bound, kAllocWriteBuffer));
    const int result = Encode(*image, comment, drain, buffer.data(), buffer.size());
    if (result != RIMO_PI_OK) return result == RIMO_PI_ERROR_BUFFER_TOO_SMALL ? RIMO_PI_ERROR_NO_MEMORY : result;
    if (size != nullptr) *size = drain.Size();
    *out = drain.Release();
    return RIMO_PI_OK;
  } catch (const std::bad_alloc&) {
    return RIMO_PI_ERROR_NO_MEMORY;
  }
}

void rimo_pi_free(void* memory) { std::free(memory); }

size_t rimo_pi_sjis_to_utf8(const char* sjis, size_t size, char* out, size_t out_size) {
  try {
    return PutText(sjis == nullptr ? std::string() : SjisToUtf8(std::string_view(sjis, size)), out,
                   out_size);
  } catch (const std::bad_alloc&) {
    return PutText(std::string(), out, out_size);
  }
}

size_t rimo_pi_utf8_to_sjis(const char* utf8, size_t size, char* out, size_t out_size) {
  try {
    return PutText(utf8 == nullptr ? std::string() : Utf8ToSjis(std::string_view(utf8, size)), out,
                   out_size);
  } catch (const std::bad_alloc&) {
    return PutText(std::string(), out, out_size);
  }
}

}  // extern "C"
