// The codec's core on its own state: the decode from the caller's bytes in place, the header read
// as the viewer reads it, and the encode into a line buffer of its own size, each compared with
// the work area's decode and encode of the same files.
#include <cstring>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "tests/codec_test_support.h"

namespace rimo::codec {
namespace {

using test::Bytes;
using test::GuardedBytes;

// The rows of a decode into the core's line buffer, colour x 16 per pixel.
class RowsSink final : public LineSink {
 public:
  RowsSink(const DecodeState& state, Picture& picture) : state_(state), picture_(picture) {}
  bool Lines() override {
    const std::size_t width = state_.width;
    const std::uint8_t* line = state_.lineBuffer + 2 * width;
    for (int i = 0; i < 4 && row_ < state_.height; ++i, ++row_, line += width) {
      for (std::size_t x = 0; x < width; ++x) {
        picture_.pixels[row_ * width + x] = static_cast<std::uint8_t>(line[x] >> 4);
      }
    }
    if (row_ == state_.height) return true;
    MoveHistoryLines(state_);
    return false;
  }

 private:
  const DecodeState& state_;
  Picture& picture_;
  std::size_t row_ = 0;
};

// For a whole picture's buffer: no lines are handed over.
class NoLines final : public LineSink {
 public:
  bool Lines() override {
    ADD_FAILURE() << "lines handed over";
    return true;
  }
};

struct CoreDecoded {
  HeaderStatus status = HeaderStatus::kOk;
  Picture picture;
  std::uint64_t bitsTaken = 0;
};

// The file's header as the viewer reads it, then its picture through the core, into the line
// buffer (`whole` false) or a buffer for the whole picture. The line buffer lies at the end of
// guarded memory, or (`guardFront`) just its lead after the start.
CoreDecoded DecodeCore(std::span<const std::uint8_t> file, bool whole, bool guardFront = false) {
  CoreDecoded out;
  PiHeader header;
  std::vector<std::uint8_t> padded;
  const HeaderRead read = ReadHeaderAsViewer(file, header, CommentScan::kToCommentEnd, padded);
  out.status = read.status;
  if (read.status != HeaderStatus::kOk) return out;
  out.picture.width = header.width;
  out.picture.height = header.height;
  // The line buffer and the tables in guarded memory: neither is overrun.
  GuardedBytes lines(LineBufferBytesFor(header.width),
                     guardFront ? GuardedBytes::kAfterAGuard : GuardedBytes::kAtTheEnd,
                     kLineBufferLead);
  GuardedBytes tables(kColourTablesBytes);
  const DecodeState state{header.width, header.height, tables.data(), lines.data(),
                          LineBufferBytesFor(header.width)};
  SpanInput input(file, read.streamOffset);
  StreamOutcome outcome;
  if (whole) {
    GuardedBytes picture(PictureBufferBytes(header.width, header.height));
    NoLines none;
    outcome = DecodeStream(state, input, input.Start(), none, picture.data());
    out.picture.pixels.assign(picture.data(),
                              picture.data() + std::size_t{header.width} * header.height);
  } else {
    out.picture.pixels.resize(std::size_t{header.width} * header.height);
    RowsSink sink(state, out.picture);
    outcome = DecodeStream(state, input, input.Start(), sink);
  }
  EXPECT_EQ(outcome.failure, 0);
  out.bitsTaken = outcome.bitsTaken;
  return out;
}

std::int16_t AsViewerResult(HeaderStatus status) {
  switch (status) {
    case HeaderStatus::kOk: return 0;
    case HeaderStatus::kNotPi: return kNotPi;
    case HeaderStatus::kNot16Colours: return kNot16Colours;
    default: return platform::dos_error::kInvalidData;
  }
}

// Every file decodes through the core from the bytes in place, with nothing read past their
// end, to the picture and bit count of the work area's decode (which reads them as the viewer
// does): whole files of many widths, and every cut of a small one, the header's too.
TEST(CoreDecode, SameAsTheWorkAreasFromTheBytesInPlace) {
  WorkArea area;
  std::vector<Bytes> files;
  for (auto [width, height] : {std::pair{2, 3}, {3, 5}, {33, 7}, {64, 64}, {640, 9}, {1280, 6},
                               {1279, 13}}) {
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(height);
    files.push_back(test::EncodeToBytes(area, test::Noise(w, h, 5)));
    files.push_back(test::EncodeToBytes(area, pictures::Runs(w, h, 2).picture, 0, 0, 0, "run"));
  }
  const Bytes small = test::EncodeToBytes(area, test::Noise(12, 10, 3), 0, 0, 0, "cut");
  for (std::size_t length = 0; length < small.size(); ++length) {
    files.emplace_back(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(length));
  }
  for (const Bytes& file : files) {
    DecodeContext context;
    Picture expected;
    PictureSink sink(expected);
    const std::int16_t result =
        PiDecodeMemory(context, file, area, {kDefaultParagraphs, 0, 0, 100, optShowComment}, sink);
    const GuardedBytes guarded(file);
    for (auto [whole, guardFront] : {std::pair{false, false}, {false, true}, {true, false}}) {
      const CoreDecoded core = DecodeCore(guarded.span(), whole, guardFront);
      ASSERT_EQ(AsViewerResult(core.status), result) << file.size();
      if (result != 0) continue;
      ASSERT_EQ(core.picture.pixels, expected.pixels) << file.size() << " " << whole;
      ASSERT_EQ(core.bitsTaken, context.bitsTaken) << file.size() << " " << whole;
    }
  }
}

// The header comes from the first 57168 bytes alone, zero bytes past the end of a shorter file:
// a comment that ends past them has no end; a file that breaks off in its palette reads zeros
// there, from the stream past the end too.
TEST(CoreDecode, HeaderReadAsTheViewerReadsIt) {
  test::HeaderFields fields;
  fields.comment = std::string(kHeaderRoom - 3, 'c');  // its 0x1A the room's last byte
  const Bytes fits = fields.Build();
  fields.comment.push_back('c');
  const Bytes past = fields.Build();
  PiHeader header;
  std::vector<std::uint8_t> padded;
  EXPECT_EQ(ReadHeaderAsViewer(past, header, CommentScan::kToCommentEnd, padded).status,
            HeaderStatus::kNoCommentEnd);
  // Passed over up to the first 0x00, which follows the 0x1A.
  EXPECT_EQ(ReadHeaderAsViewer(past, header, CommentScan::kToDummyEnd, padded).status,
            HeaderStatus::kNoDummyEnd);
  // The 0x1A is the room's last byte; the 0x00 after it lies past the room, and no zero stands
  // in for it in a file that long.
  EXPECT_EQ(ReadHeaderAsViewer(fits, header, CommentScan::kToCommentEnd, padded).status,
            HeaderStatus::kNoDummyEnd);

  test::HeaderFields small;
  small.width = 8;
  small.height = 4;
  const Bytes file = small.Build();
  const Bytes cut(file.begin(), file.end() - 20);  // in the palette
  const HeaderRead cutRead = ReadHeaderAsViewer(cut, header, CommentScan::kToCommentEnd, padded);
  ASSERT_EQ(cutRead.status, HeaderStatus::kOk);
  EXPECT_EQ(cutRead.streamOffset, file.size());
  EXPECT_EQ(header.palette[kPaletteBytes - 21], small.palette[kPaletteBytes - 21]);
  EXPECT_EQ(header.palette[kPaletteBytes - 20], 0);
  // The stream begins past the end: all zero bits, as the work area's decode reads them.
  const CoreDecoded decoded = DecodeCore(cut, false);
  EXPECT_GT(decoded.bitsTaken, 8 * file.size());
  WorkArea area;
  const test::Decoded expected = test::DecodeBytes(area, cut, optShowComment);
  ASSERT_EQ(expected.result, 0);
  EXPECT_EQ(decoded.picture.pixels, expected.picture.pixels);
}

// A copy of one pair from two lines up at the first pixel: the decoding reads the bytes before
// the line buffer then, its lead, and no more.
TEST(CoreDecode, ReadsOnlyItsLeadBeforeTheLineBuffer) {
  test::HeaderFields fields;
  fields.width = 64;
  fields.height = 4;
  // The first pair 0, 0; one pair from two lines up; the other 127 from one line up.
  const Bytes file = test::Concat(
      fields.Build(), test::BitString().Add("10 10  10 0  01 111111 0 111111").bytes());
  WorkArea area;
  const test::Decoded expected = test::DecodeBytes(area, file, optShowComment);
  ASSERT_EQ(expected.result, 0);
  EXPECT_EQ(expected.picture.pixels, Bytes(64 * 4, 0));
  const CoreDecoded decoded = DecodeCore(file, false, true);
  EXPECT_EQ(decoded.picture.pixels, expected.picture.pixels);
}

// Hands the rows of a picture to the core's encoder.
class RowsSource final : public LineSource {
 public:
  RowsSource(const EncodeState& state, const Picture& picture)
      : state_(state), picture_(picture) {}
  Batch NextLines() override {
    MoveEncoderHistoryLines(state_);
    const std::size_t width = state_.width;
    std::uint32_t rows = 0;
    for (; rows < 4 && row_ < state_.height; ++rows, ++row_) {
      std::memcpy(state_.lineBuffer + (2 + rows) * width, picture_.pixels.data() + row_ * width,
                  width);
    }
    Batch batch = BatchAfter(width, rows);
    batch.last = row_ == state_.height;
    return batch;
  }

 private:
  const EncodeState& state_;
  const Picture& picture_;
  std::size_t row_ = 0;
};

// A drain that fails from its `failAt`th write on.
class FailingDrain final : public ByteDrain {
 public:
  explicit FailingDrain(int failAt) : failAt_(failAt) {}
  std::uint16_t Write(const std::uint8_t* data, std::size_t count) override {
    if (++writes == failAt_) return 29;
    if (writes > failAt_) ++after;
    bytes.insert(bytes.end(), data, data + count);
    return 0;
  }
  int writes = 0, after = 0;
  Bytes bytes;

 private:
  int failAt_;
};

// The core's encode, in a line buffer of its own size at the end of guarded memory, writes the
// work area's file; a failed write ends it with the drain's code and nothing more is written.
TEST(CoreEncode, SameAsTheWorkAreasInALineBufferOfItsOwnSize) {
  WorkArea area;
  for (auto [width, height] : {std::pair{2, 1}, {3, 5}, {33, 7}, {640, 9}, {1280, 6}, {1279, 13}}) {
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(height);
    for (const Picture& picture : {test::Noise(w, h, 8), pictures::Runs(w, h, 4).picture}) {
      const Bytes expected = test::EncodeToBytes(area, picture, 5, -3, 2, "saved");
      PiHeader header;
      header.comment = "saved";
      header.aspect = {2, 1};
      header.positionX = 5;
      header.positionY = static_cast<std::uint16_t>(-3);
      header.width = w;
      header.height = h;
      header.palette = kDefaultPalette;
      GuardedBytes lines(EncoderLineBufferBytes(w));
      std::memset(lines.data(), 0xFF, EncoderLineBufferBytes(w));
      std::uint8_t tables[kColourTablesBytes];
      const EncodeState state{w, h, tables, lines.data()};
      for (std::size_t size : {std::size_t{8}, std::size_t{13}, std::size_t{4096}}) {
        RowsSource source(state, picture);
        Bytes file;
        VectorDrain drain(file);
        std::vector<std::uint8_t> room(size);
        WriteBuffer buffer(room.data(), room.data() + size, drain);
        ASSERT_EQ(EncodePicture(header, state, source, buffer), 0);
        ASSERT_EQ(file, expected) << width << " x " << height << " " << size;
      }
      RowsSource source(state, picture);
      FailingDrain failing(3);
      std::vector<std::uint8_t> room(16);
      WriteBuffer buffer(room.data(), room.data() + room.size(), failing);
      ASSERT_EQ(EncodePicture(header, state, source, buffer), 29);
      EXPECT_EQ(failing.writes, 3);
      EXPECT_EQ(failing.bytes, Bytes(expected.begin(), expected.begin() + 32));
    }
  }
}

}  // namespace
}  // namespace rimo::codec
