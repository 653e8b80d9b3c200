// The decoder on streams and headers put together by hand, on damaged files, and on the dos
// layer's faults.
#include <cstring>

#include "tests/codec_test_support.h"

namespace rimo::codec {
namespace {

using platform::dos_error::kInsufficientMemory;
using platform::dos_error::kInvalidData;
using platform::dos_error::kInvalidHandle;
using test::BitString;
using test::Bytes;
using test::Concat;
using test::HeaderFields;

// Collects the picture and counts what the decoder asked of it.
class RecordingSink final : public DecodeSink {
 public:
  explicit RecordingSink(Picture& picture) : rows_(picture) {}
  void SetUpScreen(WorkArea& area, std::uint16_t aspect) override {
    ++setUps;
    lastAspect = aspect;
    rows_.SetUpScreen(area, aspect);
  }
  void ProgramPalette(WorkArea& area) override {
    ++palettes;
    std::memcpy(palette.data(), area.Decoder().palette, kPaletteBytes);
  }
  bool OutputLines(WorkArea& area) override {
    ++batches;
    return rows_.OutputLines(area);
  }
  int setUps = 0, palettes = 0, batches = 0;
  std::uint16_t lastAspect = 0;
  Palette palette{};

 private:
  PictureSink rows_;
};

// Counts lines without keeping them: for pictures too large to hold.
class CountingSink final : public DecodeSink {
 public:
  void SetUpScreen(WorkArea&, std::uint16_t) override {}
  void ProgramPalette(WorkArea&) override {}
  bool OutputLines(WorkArea& area) override {
    DecoderLayout& layout = area.Decoder();
    MoveHistoryLines(layout);
    ++batches;
    for (int i = 0; i < 4; ++i) {
      ++lines;
      // Every line of a one-colour picture holds that colour.
      const std::uint8_t* line = layout.lineBuffer + layout.pictureStart + i * layout.imageWidth;
      for (std::size_t x = 0; x < layout.imageWidth; ++x) wrong += line[x] != 0x30;
      if (--layout.linesLeft == 0) return true;
    }
    return false;
  }
  std::uint64_t lines = 0, batches = 0, wrong = 0;
};

struct Options {
  std::uint8_t mask = 0;
  std::int16_t x = 0, y = 0;
  std::uint16_t paragraphs = kDefaultParagraphs;      // what the decoder is told
  std::uint16_t areaParagraphs = kDefaultParagraphs;  // what the block holds
};

struct Outcome {
  std::int16_t result = 0;
  Picture picture;
  int setUps = 0, palettes = 0, batches = 0;
  std::uint16_t aspect = 0;
  Palette programmed{};
  std::string console;
  bool closed = false;
  DecoderLayout layout{};
};

class DecoderTest : public ::testing::Test {
 protected:
  Outcome Decode(const Bytes& file, const Options& options = {}) {
    WorkArea area(options.areaParagraphs);
    return DecodeIn(area, file, options);
  }
  Outcome DecodeIn(WorkArea& area, const Bytes& file, const Options& options = {}) {
    const std::string path = console_.folder().Path("picture.pi");
    test::WriteFile(path, file);
    Outcome run;
    RecordingSink sink(run.picture);
    run.result = PiDecode(context_, dos(), path, area, options.paragraphs, options.x, options.y,
                          100, options.mask, sink);
    run.setUps = sink.setUps;
    run.palettes = sink.palettes;
    run.batches = sink.batches;
    run.aspect = sink.lastAspect;
    run.programmed = sink.palette;
    run.console = console_.Output();
    run.layout = area.Decoder();
    // A handle that is still open can be closed once more.
    run.closed = dos().Close(area.Decoder().fileHandle) == kInvalidHandle;
    return run;
  }
  platform::Dos& dos() { return console_.dos(); }

  test::ConsoleDos console_;
  DecodeContext context_;
};

Picture Alternating(std::uint16_t width, std::uint16_t height) {
  // Colour 0 and 1 by turns in raster order.
  return test::MakePicture(width, height, [width](int x, int y) {
    return static_cast<std::uint8_t>((y * width + x) % 2);
  });
}

struct StreamCase {
  const char* name;
  std::uint16_t width, height;
  const char* bits;
  Picture expected;
};

TEST_F(DecoderTest, StreamsByHand) {
  const StreamCase cases[] = {
      // First pair 0 1 ("10", then 1 at index 15 of table 0 "011111"); candidate 1, two pairs
      // ("01" "100"); candidate 0 with left pixels 0 1 is also 4 back, but a new code: a copy
      // of six pairs, not a colour run ("00" "11010").
      {"width 4: up, then left", 4, 4, "10 011111  01 100  00 11010", Alternating(4, 4)},
      // Candidate 3 (up right) is 4 back at width 5; then candidate 0, eight pairs.
      {"width 5: up right, then left", 5, 4, "10 011111  110 100  00 1110000", Alternating(5, 4)},
      // Candidate 4 (up left) is 4 back at width 3; then candidate 0, four pairs.
      {"width 3: up left, then left", 3, 4, "10 011111  111 100  00 11000", Alternating(3, 4)},
      // A copy of 8 pairs ends exactly at the line buffer's end; the next block begins with a
      // position code: the escape "00" after candidate 0, 1 after 0 (index 15) and 1 after 1,
      // the run's end "0", then candidate 0 for 7 pairs.
      {"copy ending at the buffer's end", 4, 8, "10 10  00 1110000  00 011111 10 0  00 11011",
       test::MakePicture(4, 8, [](int, int y) { return static_cast<std::uint8_t>(y >= 4); })},
      // Width 2, four pairs a block. After the first pair and a copy, a colour run whose third
      // pair fills the block; its continuation bit follows the hand-over and the run goes on
      // with 3 as the previous colour: 3 after 3 "10", 4 after 3 (index 15) "011111". Then
      // candidate 1 (2 back) copies 3 4 three times ("01" "101").
      {"colour pair filling the buffer", 2, 8,
       "10 011111  00 0  00  10 10 1  011111 10 1  011111 10  1  10 011111 0  01 101",
       test::MakePicture(2, 8, [](int x, int y) {
         const std::uint8_t rows[8][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 3},
                                          {3, 4}, {3, 4}, {3, 4}, {3, 4}};
         return rows[y][x];
       })},
      // A code equal to the previous one starts a run; the same code right after the run is a
      // copy. Candidate 1 one pair; "01" again: a run of 2 3 (2 after 1 and 3 after 2, both at
      // index 15), end; "01" once more: a copy of two pairs.
      {"same code after a run is a copy", 4, 2, "10 011111  01 0  01 011111 011111 0  01 100",
       test::MakePicture(4, 2, [](int x, int) { return static_cast<std::uint8_t>(x); })},
      // At the first pair candidate 2 (two up) reproduces the first pair at any width: 0 15
      // ("10", then 15 at index 1 of table 0 "11"), then candidate 2 for all 7 pairs.
      {"two up at the first pair", 7, 2, "10 11  10 11011",
       test::MakePicture(7, 2, [](int x, int y) {
         return static_cast<std::uint8_t>((y * 7 + x) % 2 ? 15 : 0);
       })},
  };
  for (const StreamCase& c : cases) {
    HeaderFields fields;
    fields.width = c.width;
    fields.height = c.height;
    BitString bits;
    bits.Add(c.bits);
    const Outcome run = Decode(Concat(fields.Build(), bits.bytes()));
    ASSERT_EQ(run.result, 0) << c.name;
    EXPECT_EQ(run.picture.pixels, c.expected.pixels) << c.name;
    EXPECT_TRUE(run.closed) << c.name;
  }
}

TEST_F(DecoderTest, LongCopiesCrossEveryHandOver) {
  struct Case {
    std::uint16_t width, height;
    Bytes stream;
  };
  // One colour 3 (index 13 of table 0, "011101"; 3 after 3 "10"), then one copy at candidate 0:
  // 128000 pairs (sixteen ones) and 256000 pairs (seventeen ones).
  const Case cases[] = {
      {640, 400, BitString().Add("011101 10 00").Ones(16).Add("0 1111010000000000").bytes()},
      {1280, 400, BitString().Add("011101 10 00").Ones(17).Add("0 11110100000000000").bytes()},
      {640, 800, BitString().Add("011101 10 00").Ones(17).Add("0 11110100000000000").bytes()},
  };
  for (const Case& c : cases) {
    HeaderFields fields;
    fields.width = c.width;
    fields.height = c.height;
    const Outcome run = Decode(Concat(fields.Build(), c.stream));
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.batches, c.height / 4);
    EXPECT_EQ(run.picture.pixels, test::OneColour(c.width, c.height, 3).pixels);
  }
}

TEST_F(DecoderTest, HeightSevenOutputsThreeLinesOfTheSecondBlock) {
  WorkArea area;
  const Picture picture = test::Noise(640, 7, 1);
  const Outcome run = Decode(test::EncodeToBytes(area, picture));
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.batches, 2);
  EXPECT_EQ(run.picture.pixels, picture.pixels);
  EXPECT_EQ(run.layout.linesLeft, 0);
  EXPECT_EQ(run.layout.outputLine, 7);
}

TEST_F(DecoderTest, WorkAreaFields) {
  WorkArea area;
  const Bytes file = test::EncodeToBytes(area, test::Noise(100, 50, 2), 24, 16, 0, "x");
  const Outcome run = Decode(file, {.mask = 0, .x = -1, .y = -1});
  ASSERT_EQ(run.result, 0);
  const DecoderLayout& l = run.layout;
  EXPECT_EQ(l.imageX, 24);
  EXPECT_EQ(l.imageY, 16);
  EXPECT_EQ(l.imageWidth, 100);
  EXPECT_EQ(l.imageHeight, 50);
  EXPECT_EQ(l.blockShift, 400);
  EXPECT_EQ(l.pictureStart, 200);
  EXPECT_EQ(l.lineBufferEnd, 600);
  EXPECT_EQ(l.readSize, 57168);
  EXPECT_EQ(l.storeWidth, 100);
  EXPECT_EQ(l.storeSegment, kStoreParagraph);
  EXPECT_EQ(l.brightness, 100);
  EXPECT_EQ(l.outputLine, 16 + 50);
  EXPECT_EQ(l.stateFlags, 0);
  EXPECT_EQ(std::memcmp(l.palette, kDefaultPalette.data(), kPaletteBytes), 0);
  EXPECT_TRUE(context_.paletteRead);
}

struct PositionCase {
  const char* name;
  Bytes extension;
  std::int16_t x, y;              // given
  std::int16_t imageX, imageY;    // used
};

TEST_F(DecoderTest, PositionFromTheFileOrTheCaller) {
  const PositionCase cases[] = {
      {"no record, -1 -1", {}, -1, -1, 0, 0},
      {"record, -1 -1", {1, 0, 9, 0, 3}, -1, -1, 9, 3},
      {"record, given 8 3", {1, 0, 100, 0, 50}, 8, 3, 8, 3},
      {"record, x from the file only", {1, 0, 100, 0, 50}, -1, 20, 100, 20},
      {"area of 7", {1, 0x01, 0x00, 0x00, 0x20, 0xAA, 0xBB}, -1, -1, 256, 32},
      {"first byte 2", {2, 0x01, 0x00, 0x00, 0x20}, -1, -1, 0, 0},
  };
  for (const PositionCase& c : cases) {
    HeaderFields fields;
    fields.extension = c.extension;
    fields.width = 4;
    fields.height = 2;
    // One colour 0: "10" "10", candidate 0 for four pairs.
    const Bytes file = Concat(fields.Build(), BitString().Add("10 10 00 11000").bytes());
    const Outcome run = Decode(file, {.mask = 0, .x = c.x, .y = c.y});
    ASSERT_EQ(run.result, 0) << c.name;
    EXPECT_EQ(run.layout.imageX, c.imageX) << c.name;
    EXPECT_EQ(run.layout.imageY, c.imageY) << c.name;
    EXPECT_EQ(run.layout.outputLine, c.imageY + 2) << c.name;
    EXPECT_EQ(run.picture.pixels, test::OneColour(4, 2, 0).pixels) << c.name;
  }
}

TEST_F(DecoderTest, OptionBitsCallTheSinkOnce) {
  HeaderFields fields;
  fields.aspect[0] = 2;
  fields.aspect[1] = 1;
  fields.palette.fill(0x42);
  const Bytes file = Concat(fields.Build(), BitString().Add("10 10 00 1110000").bytes());
  struct Case {
    std::uint8_t mask;
    int setUps, palettes;
  };
  for (const Case& c : {Case{0x0F, 1, 1}, Case{0x08, 1, 0}, Case{0x01, 0, 1}, Case{0xF2, 0, 0}}) {
    const Outcome run = Decode(file, {.mask = c.mask});
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.setUps, c.setUps) << int{c.mask};
    EXPECT_EQ(run.palettes, c.palettes) << int{c.mask};
    if (c.setUps) {
      EXPECT_EQ(run.aspect, 0x0102);
    }
    if (c.palettes) {
      EXPECT_EQ(run.programmed, fields.palette);
    }
  }
  fields.aspect[0] = 1;
  fields.aspect[1] = 2;
  const Bytes reversedFile =
      Concat(fields.Build(), BitString().Add("10 10 00 1110000").bytes());
  const Outcome reversed = Decode(reversedFile, {.mask = 0x08});
  EXPECT_EQ(reversed.aspect, 0x0201);
}

TEST_F(DecoderTest, NoPaletteInTheFile) {
  HeaderFields fields;
  fields.mode = 0x80;
  const Bytes file = Concat(fields.Build(), BitString().Add("10 10 00 1110000").bytes());
  const Outcome run = Decode(file, {.mask = 0x0F});
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.programmed, kDefaultPalette);
  EXPECT_EQ(run.picture.pixels, test::OneColour(4, 4, 0).pixels);
}

TEST_F(DecoderTest, CommentPrintedAsItStands) {
  HeaderFields fields;
  fields.comment = "\x83\x65\x83\x58\x83\x67 \x1B[32mtest";
  fields.dummy = "not shown";
  const Bytes file = Concat(fields.Build(), BitString().Add("10 10 00 1110000").bytes());
  const Outcome shown = Decode(file, {.mask = 0x0F});
  ASSERT_EQ(shown.result, 0);
  EXPECT_EQ(shown.console, fields.comment);
  const Outcome quiet = Decode(file, {.mask = 0x0B});
  ASSERT_EQ(quiet.result, 0);
  EXPECT_EQ(quiet.console, "");
}

TEST_F(DecoderTest, RefusedFiles) {
  HeaderFields eight;
  eight.comment = "256";
  eight.planes = 8;
  struct Case {
    const char* name;
    Bytes file;
    std::uint8_t mask;
    std::int16_t result;
    const char* console;
  };
  const Case cases[] = {
      {"not Pi", {'P', 'I', 'x', 0x1A, 0}, 0x0F, kNotPi, ""},
      {"empty", {}, 0x0F, kNotPi, ""},
      {"plane count 8, comment shown", Concat(eight.Build(), Bytes(10, 0)), 0x0F, kNot16Colours,
       "256"},
      {"plane count 8, quiet", Concat(eight.Build(), Bytes(10, 0)), 0x0B, kNot16Colours, ""},
  };
  for (const Case& c : cases) {
    const Outcome run = Decode(c.file, {.mask = c.mask});
    EXPECT_EQ(run.result, c.result) << c.name;
    EXPECT_EQ(run.console, c.console) << c.name;
    EXPECT_TRUE(run.closed) << c.name;
    EXPECT_EQ(run.setUps + run.palettes + run.batches, 0) << c.name;
  }
}

TEST_F(DecoderTest, FailedOpen) {
  WorkArea area;
  Picture picture;
  PictureSink sink(picture);
  const std::int16_t result =
      PiDecode(context_, dos(), console_.folder().Path("none.pi"), area, kDefaultParagraphs, 5,
               -1, 70, 0x0F, sink);
  EXPECT_EQ(result, platform::dos_error::kFileNotFound);
  EXPECT_EQ(context_.current, &area);
  EXPECT_EQ(area.Decoder().imageX, 5);
  EXPECT_EQ(area.Decoder().brightness, 70);
  EXPECT_EQ(area.Decoder().optionMask, 0x0F);
  EXPECT_EQ(console_.Output(), "");
}

TEST_F(DecoderTest, ReadErrorOnTheThirdRead) {
  WorkArea area;
  const Picture picture = test::Noise(128, 64, 4);
  const Bytes file = test::EncodeToBytes(area, picture);
  const Options small{.paragraphs = test::ParagraphsFor(kReadBufferOffset + 1024)};
  ASSERT_GT(file.size(), 3 * 1024u);
  dos().faults().failReadAt = 3;
  dos().faults().readError = platform::dos_error::kGeneralFailure;
  const Outcome run = Decode(file, small);
  EXPECT_EQ(run.result, platform::dos_error::kGeneralFailure);
  EXPECT_TRUE(run.closed);
  EXPECT_EQ(run.layout.readSize, 1024);
  // The blocks decoded from the first two fills have been output.
  EXPECT_GT(run.batches, 0);
  EXPECT_LT(run.batches, 16);
  EXPECT_EQ(dos().faults().reads, 3);

  dos().faults() = {};
  dos().faults().failReadAt = 1;
  const Outcome first = Decode(file, small);
  EXPECT_EQ(first.result, platform::dos_error::kReadFault);
  EXPECT_TRUE(first.closed);
  EXPECT_EQ(first.batches, 0);
}

TEST_F(DecoderTest, FailedRefillCountsFromTheBuffersLastByte) {
  // One colour 5 of 640 x 400: the stream's bits end in its sixth byte, after which the encoder
  // wrote three zero bytes. With a read buffer of 1024 bytes and a comment that puts that sixth
  // byte at the buffer's last place, the stream takes the last byte and so needs the second
  // read; one byte earlier it never does, and a failing second read goes unnoticed.
  const Options small{.paragraphs = test::ParagraphsFor(kReadBufferOffset + 1024)};
  for (std::size_t lastByte : {1023u, 1022u}) {
    WorkArea area;
    const std::size_t header = 66;  // without comment
    const std::string comment(lastByte - 5 - header, 'c');
    const Bytes file = test::EncodeToBytes(area, test::OneColour(640, 400, 5), 0, 0, 0, comment);
    ASSERT_EQ(file.size(), lastByte + 4);
    ASSERT_NE(file[lastByte - 1], 0);  // 0x80: a stream byte
    dos().faults() = {};
    dos().faults().failReadAt = 2;
    const Outcome run = Decode(file, small);
    if (lastByte == 1023) {
      EXPECT_EQ(run.result, platform::dos_error::kReadFault);
      EXPECT_EQ(run.batches, 0);
    } else {
      EXPECT_EQ(run.result, 0);
      EXPECT_EQ(run.batches, 100);
    }
  }
}

TEST_F(DecoderTest, MemoryTestAndReadSize) {
  struct Case {
    const char* name;
    std::uint16_t width, height;
    std::int16_t x;
    std::uint16_t paragraphs;
    std::uint16_t areaParagraphs;
    bool stored;
    std::uint16_t readSize;
  };
  const std::uint16_t enough = 4096 + 8000;  // 100 blocks of 80 paragraphs
  const Case cases[] = {
      {"633 at x 6: 639 wide", 633, 400, 6, enough, kDefaultParagraphs, false, 57168},
      {"633 at x 7: 640 wide", 633, 400, 7, enough, kDefaultParagraphs, true, 57168},
      {"633 at x 7, a paragraph short", 633, 400, 7, enough - 1, kDefaultParagraphs, false, 57168},
      {"640 x 400", 640, 400, 0, enough, kDefaultParagraphs, true, 57168},
      {"639 x 400", 639, 400, 0, enough, kDefaultParagraphs, false, 57168},
      {"64 x 401", 64, 401, 0, enough, kDefaultParagraphs, true, 57168},
      {"small block", 640, 800, 0, 2000, 2000, false, 2000 * 16 - 8368},
      {"told more than the block holds", 640, 400, 0, kDefaultParagraphs, 5000, false, 57168},
      {"1280 x 65535 never fits", 1280, 65535, 0, kDefaultParagraphs, kDefaultParagraphs, false,
       57168},
  };
  for (const Case& c : cases) {
    HeaderFields fields;
    fields.width = c.width;
    fields.height = c.height;
    // One colour, one copy running to the end.
    const Bytes file =
        Concat(fields.Build(), BitString().Add("10 10 00").Ones(30).Zeros(31).bytes());
    const std::string path = console_.folder().Path("m.pi");
    test::WriteFile(path, file);
    WorkArea area(c.areaParagraphs);
    CountingSink counter;
    ASSERT_EQ(PiDecode(context_, dos(), path, area, c.paragraphs, c.x, 0, 100, 0, counter), 0)
        << c.name;
    EXPECT_EQ((area.Decoder().stateFlags & flagStoreKept) != 0, c.stored) << c.name;
    EXPECT_EQ(area.Decoder().readSize, c.readSize) << c.name;
  }
}

TEST_F(DecoderTest, WorkAreaTooSmall) {
  const Outcome run = Decode(HeaderFields{}.Build(),
                         {.paragraphs = test::ParagraphsFor(kReadBufferOffset + 1000)});
  EXPECT_EQ(run.result, kInsufficientMemory);
  EXPECT_EQ(dos().faults().opens, 0);
}

// Damaged files: each is refused with 13 or decodes to the end, never reading or writing outside
// a buffer (the sanitizer build checks that) and never hanging.
TEST_F(DecoderTest, MustFailFiles) {
  const Options small{.paragraphs = test::ParagraphsFor(kReadBufferOffset + 1024)};
  const Options smallShown{.mask = 0x0F, .paragraphs = small.paragraphs};
  auto with = [](auto change) {
    HeaderFields fields;
    change(fields);
    return Concat(fields.Build(), BitString().Add("10 10 00 1110000").bytes());
  };
  Bytes noEof = {'P', 'i'};
  noEof.resize(3000, 'x');
  Bytes noNul = {'P', 'i', 'a', 0x1A};
  noNul.resize(3000, 0xFF);
  struct Case {
    const char* name;
    Bytes file;
    Options options;
    std::int16_t result;
  };
  const Case cases[] = {
      {"comment longer than the first fill",
       with([](HeaderFields& f) { f.comment.assign(2000, 'c'); }), smallShown, kInvalidData},
      {"comment longer than the first fill, quiet",
       with([](HeaderFields& f) { f.comment.assign(2000, 'c'); }), small, kInvalidData},
      {"extension longer than the first fill",
       with([](HeaderFields& f) { f.extension.assign(1500, 1); }), small, kInvalidData},
      {"no 0x1A", noEof, {.mask = 0x0F}, kInvalidData},
      {"no 0x00 in the first fill", noNul, smallShown, kInvalidData},
      {"width 0", with([](HeaderFields& f) { f.width = 0; }), {}, kInvalidData},
      {"width 1", with([](HeaderFields& f) { f.width = 1; }), {}, kInvalidData},
      {"width 1281", with([](HeaderFields& f) { f.width = 1281; }), {}, kInvalidData},
      {"height 0", with([](HeaderFields& f) { f.height = 0; }), {}, kInvalidData},
      {"plane count 8", with([](HeaderFields& f) { f.planes = 8; }), {}, kNot16Colours},
  };
  for (const Case& c : cases) {
    const Outcome run = Decode(c.file, c.options);
    EXPECT_EQ(run.result, c.result) << c.name;
    EXPECT_TRUE(run.closed) << c.name;
    EXPECT_EQ(run.setUps + run.palettes + run.batches, 0) << c.name;
  }
}

TEST_F(DecoderTest, LengthPrefixesBeyondAnyPicture) {
  // Every one of these lengths exceeds the picture's 256000 pairs: the copy runs to its end.
  HeaderFields fields;
  fields.width = 1280;
  fields.height = 400;
  struct Case {
    const char* name;
    Bytes stream;
  };
  // Colour 3 twice, then candidate 0 with a prefix of 40 ones, or of ones to the file's end.
  const Case cases[] = {
      {"40 ones", BitString().Add("011101 10 00").Ones(40).Zeros(41).bytes()},
      {"27 ones", BitString().Add("011101 10 00").Ones(27).Zeros(28).bytes()},
      {"ones to the end", BitString().Add("011101 10 00").Ones(8 * 20000).bytes()},
  };
  for (const Case& c : cases) {
    const Outcome run = Decode(Concat(fields.Build(), c.stream));
    EXPECT_EQ(run.result, 0) << c.name;
    EXPECT_EQ(run.picture.pixels, test::OneColour(1280, 400, 3).pixels) << c.name;
  }
}

TEST_F(DecoderTest, LargestPictureDecodes) {
  HeaderFields fields;
  fields.width = 1280;
  fields.height = 65535;
  // Colour 3, then one copy of 2^26 pairs, more than the picture's 41942400.
  const Bytes file =
      Concat(fields.Build(), BitString().Add("011101 10 00").Ones(26).Zeros(27).bytes());
  WorkArea area;
  CountingSink counter;
  const std::int16_t result = PiDecodeMemory(context_, file, area, {kDefaultParagraphs, 0, 0}, counter);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(counter.lines, 65535u);
  EXPECT_EQ(counter.batches, 16384u);
  EXPECT_EQ(counter.wrong, 0u);
}

// Every prefix of a small file: the bytes past the cut read as zero, so each decodes to a
// result fixed by where the cut falls, the same in a fresh work area and in one that held
// another file.
TEST_F(DecoderTest, EveryPrefixOfASmallFile) {
  WorkArea area;
  const Picture picture = test::Noise(8, 6, 9);
  const Bytes file = test::EncodeToBytes(area, picture, 0, 0, 0, "ab");
  // "Pi" 0-1, "ab" 2-3, 0x1A 4, 0x00 5, mode 6, aspect 7-8, planes 9, machine 10-13,
  // extension length 14-15, width 16-17, height 18-19, palette 20-67, stream from 68.
  auto expected = [](std::size_t length, bool shown) -> std::int16_t {
    if (length < 2) return kNotPi;
    if (shown && length < 5) return kInvalidData;  // no 0x1A
    if (length < 10) return kNot16Colours;          // the plane count reads 0
    if (length < 20) return kInvalidData;           // width or height reads 0
    return 0;
  };
  WorkArea dirty;
  const Bytes other = test::EncodeToBytes(dirty, test::Noise(64, 64, 1));
  for (std::size_t length = 0; length <= file.size(); ++length) {
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    for (std::uint8_t mask : {0x00, 0x04}) {
      const test::Decoded fresh = test::DecodeBytes(area, prefix, mask);
      ASSERT_EQ(fresh.result, expected(length, mask != 0)) << length;
      ASSERT_EQ(test::DecodeBytes(dirty, other).result, 0);
      const test::Decoded again = test::DecodeBytes(dirty, prefix, mask);
      ASSERT_EQ(again.result, fresh.result) << length;
      ASSERT_EQ(again.picture.pixels, fresh.picture.pixels) << length;
    }
  }
  EXPECT_EQ(test::DecodeBytes(area, file).picture.pixels, picture.pixels);
}

// The rest of the picture decodes as if zero bytes followed the cut, although the read buffer
// still holds the file's first bytes there.
TEST_F(DecoderTest, FileCutInMidStream) {
  WorkArea area;
  const Picture picture = test::Noise(640, 400, 6);
  const Bytes file = test::EncodeToBytes(area, picture);
  const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
  const Outcome run = Decode(cut);
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.closed);
  EXPECT_EQ(run.batches, 100);
  // The first rows are whole.
  EXPECT_TRUE(std::equal(picture.pixels.begin(), picture.pixels.begin() + 640 * 100,
                         run.picture.pixels.begin()));

  Bytes zeros = cut;
  zeros.resize(cut.size() + file.size());
  EXPECT_EQ(Decode(zeros).picture.pixels, run.picture.pixels);
  EXPECT_EQ(test::DecodeBytes(area, cut).picture.pixels, run.picture.pixels);
}

// The bits a decode took tell a file that breaks off: cut anywhere after its header, a file
// broke off exactly when the cut falls before the end of the whole file's last code, through
// the line buffer, a whole picture's buffer and a small read buffer's refills alike.
TEST_F(DecoderTest, BitsTakenTellACut) {
  WorkArea area;
  const Options small{.paragraphs = test::ParagraphsFor(kReadBufferOffset + 1024)};
  // Heights of no multiple of four, an odd number of pixels, a long last copy.
  for (const Picture& picture :
       {test::Noise(40, 30, 3), test::Noise(33, 7, 2), test::OneColour(640, 9, 7)}) {
    // A comment that puts the middle of the stream at the first read's end.
    const std::size_t stream = test::EncodeToBytes(area, picture).size() - 66;
    const std::size_t header = 1024 - stream / 2;
    const Bytes file =
        test::EncodeToBytes(area, picture, 0, 0, 0, std::string(header - 66, 'c'));
    ASSERT_GT(file.size(), 1024u);
    enum Path { kLines, kWholePicture, kFileRefills };
    auto bitsTaken = [&](const Bytes& bytes, Path path) -> std::uint64_t {
      context_.bitsTaken = 12345;
      Picture out;
      std::int16_t result = 0;
      if (path == kFileRefills) {
        result = Decode(bytes, small).result;
      } else if (path == kLines) {
        RecordingSink sink(out);
        result = PiDecodeMemory(context_, bytes, area, {}, sink);
      } else {
        PictureSink sink(out);
        result = PiDecodeMemory(context_, bytes, area, {}, sink);
      }
      EXPECT_EQ(result, 0);
      return context_.bitsTaken;
    };
    for (Path path : {kLines, kWholePicture, kFileRefills}) {
      const std::uint64_t whole = bitsTaken(file, path);
      // The encoder's file ends in three zero bytes after the stream's last byte.
      EXPECT_GT(whole, 8 * (file.size() - 4)) << path;
      EXPECT_LE(whole, 8 * (file.size() - 3)) << path;
      for (std::size_t length = header; length < file.size(); ++length) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        const std::uint64_t taken = bitsTaken(cut, path);
        ASSERT_EQ(taken > 8 * length, whole > 8 * length) << path << " " << length;
        if (whole <= 8 * length) {
          ASSERT_EQ(taken, whole) << path << " " << length;
        }
      }
    }
  }
  // A failed decode leaves no count.
  EXPECT_EQ(Decode({'X'}).result, kNotPi);
  EXPECT_EQ(context_.bitsTaken, 0u);
}

TEST_F(DecoderTest, PaletteReadKeptInTheContext) {
  EXPECT_FALSE(context_.paletteRead);
  EXPECT_EQ(Decode({'X'}).result, kNotPi);
  EXPECT_FALSE(context_.paletteRead);
  EXPECT_EQ(Decode(Concat(HeaderFields{}.Build(), BitString().Add("10 10 00 1110000").bytes()))
                .result,
            0);
  EXPECT_TRUE(context_.paletteRead);
}

}  // namespace
}  // namespace rimo::codec
