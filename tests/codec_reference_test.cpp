// The encoder's bytes and the decoder's pixels against the plain forms of both loops
// (codec_reference.h), on pictures made to exercise each rule and on random streams.
#include "codec_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "display/pi/pi_decoder.h"
#include "display/pi/pi_encoder.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"
#include "codec_test_support.h"

namespace rimo::codec {
namespace {

using test::Bytes;

struct Kind {
  const char* name;
  std::uint8_t (*colour)(int x, int y, std::mt19937& random);
};

// Pictures that lead the encoder through every kind of step: long and short copies by each
// candidate, ties between candidates, copies that run across batches and to the end, colour
// runs of every length.
const Kind kKinds[] = {
    {"noise", [](int, int, std::mt19937& r) { return static_cast<std::uint8_t>(r() & 15); }},
    {"two-colour-noise",
     [](int, int, std::mt19937& r) { return static_cast<std::uint8_t>(r() & 1); }},
    {"one-colour", [](int, int, std::mt19937&) -> std::uint8_t { return 9; }},
    {"columns", [](int x, int, std::mt19937&) { return static_cast<std::uint8_t>((x / 3) & 15); }},
    {"rows", [](int, int y, std::mt19937&) { return static_cast<std::uint8_t>((y / 2) & 15); }},
    {"diagonal",
     [](int x, int y, std::mt19937&) { return static_cast<std::uint8_t>((x + y) & 15); }},
    {"anti-diagonal",
     [](int x, int y, std::mt19937&) { return static_cast<std::uint8_t>((x - y) & 7); }},
    {"blocks-with-specks",
     [](int x, int y, std::mt19937& r) {
       return static_cast<std::uint8_t>(r() % 97 == 0 ? r() & 15 : ((x / 16 + y / 8) & 3) * 5);
     }},
    {"dither",
     [](int x, int y, std::mt19937&) {
       return static_cast<std::uint8_t>(((x ^ y) & 1) * 7 + (y / 5 & 1));
     }},
};

Picture MakeKind(const Kind& kind, std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  return test::MakePicture(width, height, [&](int x, int y) { return kind.colour(x, y, random); });
}

// The file the plain encoder writes: the header as the format lays it out, then the stream.
Bytes ReferenceFile(const Picture& picture) {
  test::HeaderFields header;
  header.width = picture.width;
  header.height = picture.height;
  return test::Concat(header.Build(),
                      reference::EncodeStream(picture.pixels, picture.width, picture.height));
}

// Equal bytes, or where they first differ.
testing::AssertionResult SameBytes(const Bytes& ours, const Bytes& plain) {
  if (ours == plain) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < ours.size() && at < plain.size() && ours[at] == plain[at]) ++at;
  return testing::AssertionFailure() << "sizes " << ours.size() << " and " << plain.size()
                                     << ", first difference at byte " << at;
}

TEST(ReferenceTest, EncoderWritesThePlainEncodersBytes) {
  const std::uint16_t widths[] = {2, 3, 4, 5, 7, 9, 16, 17, 63, 65, 639, 640, 641, 1280};
  const std::uint16_t heights[] = {1, 2, 3, 5, 8, 9, 17};
  WorkArea area;
  std::uint32_t seed = 1;
  for (const Kind& kind : kKinds) {
    for (std::uint16_t width : widths) {
      for (std::uint16_t height : heights) {
        const Picture picture = MakeKind(kind, width, height, seed++);
        ASSERT_TRUE(SameBytes(test::EncodeToBytes(area, picture), ReferenceFile(picture)))
            << kind.name << " " << width << " x " << height;
      }
    }
  }
}

TEST(ReferenceTest, EncoderMatchesOnScreenSizedPictures) {
  WorkArea area;
  for (const Kind& kind : kKinds) {
    const Picture picture = MakeKind(kind, 640, 400, 77);
    ASSERT_TRUE(SameBytes(test::EncodeToBytes(area, picture), ReferenceFile(picture))) << kind.name;
  }
}

// Copies of every length around the places where the encoder's ways of finding and coding a
// copy change (the bits seen at once, the table of short copies' codes): noise, with one stretch
// of n pairs per row repeated from the row above (candidate 1), or from two pixels back
// (candidate 0), then noise again.
TEST(ReferenceTest, EncoderMatchesAroundCopyLengthLimits) {
  WorkArea area;
  for (const bool fromAbove : {true, false}) {
    for (std::uint32_t n = 1; n <= 200; ++n) {
      const std::uint16_t width = 416;
      std::mt19937 random(n);
      const std::size_t start = 2 * (n % 7) + 6;  // pixels into the row
      Picture picture = test::MakePicture(
          width, 3, [&](int, int) { return static_cast<std::uint8_t>(random() & 15); });
      for (std::size_t row = 1; row < 3; ++row) {
        std::uint8_t* line = picture.pixels.data() + row * width;
        for (std::size_t x = start; x < start + 2 * n && x < width; ++x) {
          line[x] = fromAbove ? line[x - width] : line[x - 2];
        }
      }
      ASSERT_TRUE(SameBytes(test::EncodeToBytes(area, picture), ReferenceFile(picture)))
          << (fromAbove ? "from above, " : "from two back, ") << n << " pairs";
    }
  }
}

// A picture sink that takes the lines four at a time, as the screen does, never the whole
// picture at once.
class FourLinesAtATime final : public DecodeSink {
 public:
  explicit FourLinesAtATime(Picture& picture) : lines_(picture) {}
  void SetUpScreen(WorkArea& area, std::uint16_t aspect) override {
    lines_.SetUpScreen(area, aspect);
  }
  void ProgramPalette(WorkArea& area) override { lines_.ProgramPalette(area); }
  bool OutputLines(WorkArea& area) override { return lines_.OutputLines(area); }

 private:
  PictureSink lines_;
};

// The paragraphs of a work area whose read buffer is the smallest the decoder takes: every
// kind of step then meets the buffer's end somewhere.
const std::uint16_t kSmallestReadBuffer = test::ParagraphsFor(kReadBufferOffset + 1024);

// The fast decoder's picture, both straight into the whole picture and four lines at a time,
// and the plain decoder's, from the same file; `paragraphs` of the work area (0: all of it).
void ExpectDecodesAsThePlainDecoder(const Bytes& file, std::size_t streamOffset,
                                    std::uint16_t width, std::uint16_t height,
                                    const std::string& what, std::uint16_t paragraphs = 0) {
  const std::vector<std::uint8_t> expected = reference::DecodeStream(
      file.data() + streamOffset, file.size() - streamOffset, width, height);
  WorkArea area;
  if (paragraphs == 0) paragraphs = area.Paragraphs();
  Picture whole;
  PictureSink wholeSink(whole);
  DecodeContext wholeContext;
  ASSERT_EQ(PiDecodeMemory(wholeContext, file, area, {paragraphs, 0, 0}, wholeSink), 0) << what;
  ASSERT_EQ(whole.pixels, expected) << what << ", whole picture";
  // Neither way writes outside its buffers. With the whole work area, each of these files is
  // read by the first fill and its decode never reads past that buffer, so the file is still
  // there after the decode (a short read buffer is read again, with zeros past the file).
  const bool wholeArea = paragraphs == area.Paragraphs();
  auto fileStillRead = [&] {
    return !wholeArea || file.size() > area.Decoder().readSize ||
           std::equal(file.begin(), file.end(), area.Data() + kReadBufferOffset);
  };
  EXPECT_TRUE(fileStillRead()) << what << ", whole picture";
  const DecoderLayout afterWhole = area.Decoder();
  DecodeContext context;
  Picture picture;
  FourLinesAtATime lines(picture);
  ASSERT_EQ(PiDecodeMemory(context, file, area, {paragraphs, 0, 0}, lines), 0) << what;
  ASSERT_EQ(picture.pixels, expected) << what << ", four lines at a time";
  EXPECT_TRUE(fileStillRead()) << what << ", four lines at a time";
  // Both ways end with the layout's account of the lines the same.
  EXPECT_EQ(afterWhole.linesLeft, 0) << what;
  EXPECT_EQ(area.Decoder().linesLeft, 0) << what;
  EXPECT_EQ(afterWhole.outputLine, area.Decoder().outputLine) << what;
}

TEST(ReferenceTest, DecoderReadsEveryKindOfPicture) {
  const std::uint16_t sizes[][2] = {{2, 1},    {3, 7},    {17, 9},   {64, 33},
                                    {641, 13}, {1280, 9}, {640, 400}};
  WorkArea area;
  for (const Kind& kind : kKinds) {
    for (const auto& size : sizes) {
      const Picture picture = MakeKind(kind, size[0], size[1], 5);
      const Bytes file = test::EncodeToBytes(area, picture);
      test::HeaderFields header;
      const std::string what =
          std::string(kind.name) + " " + std::to_string(size[0]) + " x " + std::to_string(size[1]);
      ExpectDecodesAsThePlainDecoder(file, header.Build().size(), size[0], size[1], what);
      ExpectDecodesAsThePlainDecoder(file, header.Build().size(), size[0], size[1],
                                     what + ", smallest read buffer", kSmallestReadBuffer);
    }
  }
}

// Random bits are a valid stream too: every code reads as something. They lead the decoder into
// copies that overlap themselves, lengths of every size, and runs that cross its line buffer's end.
// 1274 is the widest picture whose line buffer has room after its six lines for a last move of
// 32 bytes, 1275 the narrowest without.
TEST(ReferenceTest, DecoderReadsRandomStreamsAsThePlainDecoder) {
  const std::uint16_t widths[] = {2, 3, 5, 16, 17, 33, 640, 1274, 1275, 1279};
  std::mt19937 random(2024);
  for (std::uint16_t width : widths) {
    for (int round = 0; round < 12; ++round) {
      const auto height = static_cast<std::uint16_t>(1 + random() % 40);
      test::HeaderFields header;
      header.width = width;
      header.height = height;
      const Bytes start = header.Build();
      Bytes stream(std::size_t{width} * height / 2 + random() % 64);
      // Some streams lean to ones, so that long length codes and long runs come up.
      const bool ones = round % 3 == 2;
      for (auto& byte : stream) {
        byte = static_cast<std::uint8_t>(random());
        if (ones) byte |= static_cast<std::uint8_t>(random());
      }
      const std::string what =
          std::to_string(width) + " x " + std::to_string(height) + " round " +
          std::to_string(round);
      const Bytes file = test::Concat(start, stream);
      ExpectDecodesAsThePlainDecoder(file, start.size(), width, height, what);
      ExpectDecodesAsThePlainDecoder(file, start.size(), width, height,
                                     what + ", smallest read buffer", kSmallestReadBuffer);
    }
  }
}

}  // namespace
}  // namespace rimo::codec
