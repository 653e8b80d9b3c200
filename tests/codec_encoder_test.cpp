// The encoder's output, to the bit, against streams worked out by hand; its refusals and its
// behaviour when the file cannot be created or written.
#include <algorithm>
#include <cstring>

#include "tests/codec_test_support.h"

namespace rimo::codec {
namespace {

using test::Bytes;
using test::Concat;

Palette CountingPalette() {
  Palette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i + 1);
  return palette;
}

// The header our encoder writes without comment and position: "Pi", 0x1A, 0x00, mode 0,
// aspect 0 0, 4 planes, "PC98", extension length 0, width, height, palette.
Bytes PlainHeader(std::uint16_t width, std::uint16_t height, const Palette& palette) {
  Bytes header = {'P', 'i', 0x1A, 0x00, 0x00, 0x00, 0x00, 0x04, 'P', 'C', '9', '8', 0x00, 0x00,
                  static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
                  static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height)};
  header.insert(header.end(), palette.begin(), palette.end());
  return header;
}

struct Encoded {
  std::uint16_t status = 0;
  Bytes file;
  std::string console;
  bool exists = false;
};

// PiEncode into a file of a scratch folder, through the dos layer.
class EncoderTest : public ::testing::Test {
 protected:
  Encoded Encode(const Picture& picture, std::uint8_t lineMode = 0, std::int16_t x1 = 0,
                 std::int16_t y1 = 0, std::string_view comment = "",
                 std::uint16_t paragraphs = kDefaultParagraphs, const char* name = "out.pi") {
    return EncodeFrom(picture, picture.width, picture.height, lineMode, x1, y1, comment,
                      paragraphs, name);
  }
  Encoded EncodeFrom(const Picture& picture, std::uint16_t width, std::uint16_t height,
                     std::uint8_t lineMode, std::int16_t x1, std::int16_t y1,
                     std::string_view comment, std::uint16_t paragraphs, const char* name) {
    PictureSource source(picture);
    return EncodeWith(source, width, height, lineMode, x1, y1, comment, paragraphs, name);
  }
  Encoded EncodeWith(EncodeSource& source, std::uint16_t width, std::uint16_t height,
                     std::uint8_t lineMode, std::int16_t x1, std::int16_t y1,
                     std::string_view comment, std::uint16_t paragraphs, const char* name) {
    WorkArea area(paragraphs);
    Encoded result;
    const std::string path = Path(name);
    result.status = PiEncode(console_.dos(), path, area, paragraphs, x1, y1, width, height,
                             lineMode, palette_.data(), comment, source);
    result.console = console_.Output();
    result.exists = std::filesystem::exists(path);
    if (result.exists) result.file = test::ReadFile(path);
    return result;
  }
  std::string Path(const char* name) const { return console_.folder().Path(name); }
  platform::FaultPlan& Faults() { return console_.dos().faults(); }

  test::ConsoleDos console_;
  Palette palette_ = CountingPalette();
};

TEST_F(EncoderTest, OneColour640x400IsOneCopyOf128000Pairs) {
  // Colour 0: index 0 of table 0 is "10", then 0 after 0 is "10"; candidate 0 "00"; 128000 =
  // 2^16 + 62464: sixteen ones, "0", 1111010000000000; then 32 zero bits, whole bytes only.
  //   10100011 11111111 11111101 11101000 0000000|0 and 31 more zeros
  //   = A3 FF FD E8 00, then three zero bytes.
  const Encoded zero = Encode(test::OneColour(640, 400, 0));
  ASSERT_EQ(zero.status, 0);
  EXPECT_EQ(zero.file, Concat(PlainHeader(640, 400, palette_),
                              {0xA3, 0xFF, 0xFD, 0xE8, 0x00, 0x00, 0x00, 0x00}));

  // Colour 5 stands at index (16 - 5) mod 16 = 11 of table 0: "011011"; then "10", "00", the
  // same length.
  //   01101110 00111111 11111111 11011110 10000000 000|00000 and 29 more zeros
  //   = 6E 3F FF DE 80 00, then three zero bytes.
  const Encoded five = Encode(test::OneColour(640, 400, 5));
  ASSERT_EQ(five.status, 0);
  EXPECT_EQ(five.file, Concat(PlainHeader(640, 400, palette_),
                              {0x6E, 0x3F, 0xFF, 0xDE, 0x80, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(EncoderTest, OneColourOf256000PairsHasSeventeenOnes) {
  // 256000 = 2^17 + 124928: "10" "10" "00", seventeen ones, "0", 11110100000000000.
  //   10100011 11111111 11111110 11110100 00000000 0|0000000 and 24 more zeros
  //   = A3 FF FE F4 00 00, then three zero bytes.
  const Bytes stream = {0xA3, 0xFF, 0xFE, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Encoded wide = Encode(test::OneColour(1280, 400, 0));
  ASSERT_EQ(wide.status, 0);
  EXPECT_EQ(wide.file, Concat(PlainHeader(1280, 400, palette_), stream));
  const Encoded tall = Encode(test::OneColour(640, 800, 0));
  ASSERT_EQ(tall.status, 0);
  EXPECT_EQ(tall.file, Concat(PlainHeader(640, 800, palette_), stream));
}

struct HeaderCase {
  const char* name;
  std::uint8_t lineMode;
  std::int16_t x1, y1;
  std::string comment;
  Bytes start;  // the file's bytes up to the height
  bool palette;
};

TEST_F(EncoderTest, HeaderLayouts) {
  const HeaderCase cases[] = {
      {"mode 0 at 0,0", 0, 0, 0, "",
       {'P', 'i', 0x1A, 0, 0x00, 0, 0, 4, 'P', 'C', '9', '8', 0, 0, 0, 4, 0, 2}, true},
      {"mode 1: no palette", 1, 0, 0, "",
       {'P', 'i', 0x1A, 0, 0x80, 0, 0, 4, 'P', 'C', '9', '8', 0, 0, 0, 4, 0, 2}, false},
      {"mode 2: 200 lines", 2, 0, 0, "",
       {'P', 'i', 0x1A, 0, 0x00, 2, 1, 4, 'P', 'C', '9', '8', 0, 0, 0, 4, 0, 2}, true},
      {"mode 3", 3, 0, 0, "",
       {'P', 'i', 0x1A, 0, 0x80, 2, 1, 4, 'P', 'C', '9', '8', 0, 0, 0, 4, 0, 2}, false},
      {"position 0,5", 0, 0, 5, "",
       {'P', 'i', 0x1A, 0, 0x00, 0, 0, 4, 'P', 'C', '9', '8', 0, 5, 1, 0, 0, 0, 5, 0, 4, 0, 2},
       true},
      {"position 300,2", 0, 300, 2, "",
       {'P', 'i', 0x1A, 0, 0x00, 0, 0, 4, 'P', 'C', '9', '8', 0, 5, 1, 1, 44, 0, 2, 0, 4, 0, 2},
       true},
      {"comment", 0, 0, 0, "Ab",
       {'P', 'i', 'A', 'b', 0x1A, 0, 0x00, 0, 0, 4, 'P', 'C', '9', '8', 0, 0, 0, 4, 0, 2}, true},
      {"comment cut at a NUL", 0, 0, 0, std::string("ab\0cd", 5),
       {'P', 'i', 'a', 'b', 0x1A, 0, 0x00, 0, 0, 4, 'P', 'C', '9', '8', 0, 0, 0, 4, 0, 2}, true},
  };
  const Picture picture = test::OneColour(4, 2, 0);
  // The stream of a 4 x 2 picture of colour 0: "10" "10", then candidate 0 for all 4 pairs,
  // "00" "11000", then 32 zero bits: 10100011 000|00000 ... = A3 00 00 00 00.
  const Bytes stream = {0xA3, 0x00, 0x00, 0x00, 0x00};
  for (const HeaderCase& c : cases) {
    const Encoded encoded = Encode(picture, c.lineMode, c.x1, c.y1, c.comment);
    ASSERT_EQ(encoded.status, 0) << c.name;
    Bytes expected = c.start;
    if (c.palette) expected.insert(expected.end(), palette_.begin(), palette_.end());
    expected = Concat(expected, stream);
    EXPECT_EQ(encoded.file, expected) << c.name;
  }
}

TEST_F(EncoderTest, FirstStepCopiesThenEscapesAfterCandidateZero) {
  // 1 2 3 4. First pair: 1 at index 15 of table 0 "011111", 2 at index 15 of table 1
  // "011111". History 1 2 1 2 ...; the first pair is a copy at candidate 0 (left pixels 1, 2
  // differ: 4 back), length 1 "0". The pair 3 4 matches nothing; candidate 0 is left out, so
  // "00" repeats the code: the escape. 3 after 2: index 15 "011111"; 4 after 3: index 15
  // "011111". The run reaches the end: no bit after it. Then 32 zero bits:
  //   01111101 11110000 00111110 11111000 00... = 7D F0 3E F8 00 00 00
  const Encoded encoded = Encode(test::MakePicture(4, 1, [](int x, int) {
    return static_cast<std::uint8_t>(x + 1);
  }));
  ASSERT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.file,
            Concat(PlainHeader(4, 1, palette_), {0x7D, 0xF0, 0x3E, 0xF8, 0x00, 0x00, 0x00}));
}

TEST_F(EncoderTest, CandidateZeroLeftOutAfterACandidateZeroCopy) {
  // 0 1 | 5 5 | 6 7 | 5 5 | 6 7 | 5 5 | 5 5 | 0 1 in one row of 16. First pair 0 1: "10",
  // 1 at index 15 of table 0 "011111". Pair 0 is candidate 0 (4 back), "00" "0". Pair 1 matches
  // nothing (candidate 0 left out): "00", 5 after 1 at index 12 of table 1 "011100", 5 after 5
  // "10". Pair 2 matches nothing: "1", 6 after 5 "011111", 7 after 6 "011111". Pairs 3 to 5 are
  // candidate 0 (left pixels 6 7: 4 back): "0" "00" "101". Pair 6 would be candidate 0 (left
  // pixels 5 5: 2 back), but that is left out and nothing else matches: "00", 5 after 5, now at
  // index 1, "11", 5 after 5 "10". Pair 7 is candidate 1 (a line up, the history lines): "0" "01"
  // "0". Then 32 zero bits:
  //   10011111 00000011 10010101 11110111 11000101 00111000 10|000000 ...
  //   = 9F 03 95 F7 C5 38 80 00 00 00
  const std::uint8_t row[16] = {0, 1, 5, 5, 6, 7, 5, 5, 6, 7, 5, 5, 5, 5, 0, 1};
  const Encoded encoded = Encode(test::MakePicture(16, 1, [&row](int x, int) { return row[x]; }));
  ASSERT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.file, Concat(PlainHeader(16, 1, palette_),
                                 {0x9F, 0x03, 0x95, 0xF7, 0xC5, 0x38, 0x80, 0x00, 0x00, 0x00}));
}

TEST_F(EncoderTest, RunReachingTheEndHasNoBitAfterIt) {
  // 1 2 3 4 5 3: the first step is a copy; pairs 3 4 and 5 3 form a run that reaches the end.
  //   "011111 011111" "00 0" "00" "011111 011111" "1" "011111" 3 after 5 at index 2 "000"
  // is 39 bits; with the 32 zero bits, 71: eight whole bytes. A bit after the run's last pair
  // would make a ninth.
  //   01111101 11110000 00111110 11111101 11110000 ... = 7D F0 3E FD F0 00 00 00
  const std::uint8_t row[6] = {1, 2, 3, 4, 5, 3};
  const Encoded encoded = Encode(test::MakePicture(6, 1, [&row](int x, int) { return row[x]; }));
  ASSERT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.file, Concat(PlainHeader(6, 1, palette_),
                                 {0x7D, 0xF0, 0x3E, 0xFD, 0xF0, 0x00, 0x00, 0x00}));
}

TEST_F(EncoderTest, PixelPastAnOddPictureIsColourZero) {
  // 1 2 3 (3 x 1): the pairs are 1 2 and 3 with colour 0 past the end. As above up to the
  // escape, then 3 after 2 "011111" and 0 after 3, at index 3 of table 3 (3 2 1 0 ...), "001":
  //   01111101 11110000 00111110 01000000 ... = 7D F0 3E 40 00 00 00
  const Bytes expected =
      Concat(PlainHeader(3, 1, palette_), {0x7D, 0xF0, 0x3E, 0x40, 0x00, 0x00, 0x00});
  const Picture picture = test::MakePicture(3, 1, [](int x, int) {
    return static_cast<std::uint8_t>(x + 1);
  });
  const Encoded encoded = Encode(picture);
  ASSERT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.file, expected);

  // A source that leaves colour 15 in the line buffer beyond the rows it captured changes
  // nothing.
  class LitterSource final : public EncodeSource {
   public:
    explicit LitterSource(const Picture& picture) : rows_(picture) {}
    Batch CaptureLines(WorkArea& area) override {
      EncoderLayout& layout = area.Encoder();
      std::memset(layout.lineBuffer + 2 * layout.width, 15, 4 * layout.width);
      return rows_.CaptureLines(area);
    }

   private:
    PictureSource rows_;
  } litter(picture);
  const Encoded littered = EncodeWith(litter, 3, 1, 0, 0, 0, "", kDefaultParagraphs, "l.pi");
  ASSERT_EQ(littered.status, 0);
  EXPECT_EQ(littered.file, expected);
}

TEST_F(EncoderTest, CopyEndingAtABatchBoundaryAndAOnePairRun) {
  // 4 x 8: rows 0-3 colour 0, rows 4-7 colour 1. "10" "10" for 0 0. Every candidate matches the
  // whole first batch; in the second none matches at all, so the copy ends at the boundary:
  // candidate 0 (the lowest of the race), 8 pairs "1110000". Then candidate 0 is left out and
  // nothing else matches: the escape "00"; 1 after 0 (index 15 of table 0) "011111", 1 after 1
  // "10". The next pair is reproduced by candidate 0 (2 back) up to the end: the run's "0",
  // then "00" and 7 pairs "11011".
  //   10100011 10000000 01111110 00110110 ... = A3 80 FC 36 00 00 00
  const Encoded encoded = Encode(test::MakePicture(4, 8, [](int, int y) {
    return static_cast<std::uint8_t>(y >= 4);
  }));
  ASSERT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.file,
            Concat(PlainHeader(4, 8, palette_), {0xA3, 0x80, 0xFC, 0x36, 0x00, 0x00, 0x00}));
}

TEST_F(EncoderTest, WriteBufferFillsUpAndGoesOnAtItsStart) {
  const Picture picture = test::Noise(64, 64, 3);
  const Encoded roomy = Encode(picture);
  ASSERT_EQ(roomy.status, 0);
  ASSERT_EQ(Faults().writes, 1);  // everything in one write

  // A write buffer of 600 bytes: the file goes out in full buffers and a last part.
  const std::size_t buffer = 600;
  Faults().writes = 0;
  const auto paragraphs = test::ParagraphsFor(kWriteBufferOffset + buffer);
  const std::size_t usable = std::size_t{paragraphs} * kParagraph - kWriteBufferOffset;
  const Encoded small = Encode(picture, 0, 0, 0, "", paragraphs);
  ASSERT_EQ(small.status, 0);
  EXPECT_EQ(small.file, roomy.file);
  const int writes = Faults().writes;
  EXPECT_EQ(static_cast<std::size_t>(writes), (roomy.file.size() + usable - 1) / usable);
  // Every write but the last hands on a whole buffer: one byte fewer makes it a short write.
  for (int n : {1, writes - 1}) {
    Faults() = {};
    Faults().shortWriteAt = n;
    Faults().shortWriteBytes = usable - 1;
    EXPECT_EQ(Encode(picture, 0, 0, 0, "", paragraphs).status, platform::dos_error::kWriteFault)
        << "write " << n;
  }
}

TEST_F(EncoderTest, LongCommentPassesThroughASmallWriteBuffer) {
  const std::string comment(900, 'c');
  const auto paragraphs = test::ParagraphsFor(kWriteBufferOffset + 512);
  const Encoded small = Encode(test::OneColour(8, 8, 3), 0, 0, 0, comment, paragraphs);
  const Encoded roomy = Encode(test::OneColour(8, 8, 3), 0, 0, 0, comment);
  ASSERT_EQ(small.status, 0);
  EXPECT_EQ(small.file, roomy.file);
  EXPECT_EQ(std::string(small.file.begin() + 2, small.file.begin() + 902), comment);
}

TEST_F(EncoderTest, RefusedBeforeAnythingIsCreated) {
  struct Case {
    const char* name;
    std::uint16_t width, height, paragraphs;
    std::uint16_t status;
  };
  const auto tooSmall = static_cast<std::uint16_t>((kWriteBufferOffset + 100) / kParagraph);
  const Case cases[] = {
      {"width 0", 0, 10, kDefaultParagraphs, 13},
      {"width 1", 1, 10, kDefaultParagraphs, 13},
      {"width 1281", 1281, 10, kDefaultParagraphs, 13},
      {"height 0", 10, 0, kDefaultParagraphs, 13},
      {"swapped corners", 65535 - 9, 5, kDefaultParagraphs, 13},
      {"work area too small", 640, 400, tooSmall, 8},
  };
  const Picture picture = test::OneColour(16, 16, 1);
  for (const Case& c : cases) {
    const Encoded encoded =
        EncodeFrom(picture, c.width, c.height, 0, 0, 0, "", c.paragraphs, "refused.pi");
    EXPECT_EQ(encoded.status, c.status) << c.name;
    EXPECT_FALSE(encoded.exists) << c.name;
    EXPECT_EQ(encoded.console, "") << c.name;  // no letter a
  }
  EXPECT_EQ(Faults().opens, 0);
}

TEST_F(EncoderTest, FailedCreateWritesTheLetterA) {
  const Encoded encoded = Encode(test::OneColour(8, 8, 1), 0, 0, 0, "", kDefaultParagraphs,
                                 "missing/out.pi");
  EXPECT_EQ(encoded.status, platform::dos_error::kPathNotFound);
  EXPECT_EQ(encoded.console, "a");

  Faults().failOpenAt = Faults().opens + 1;
  Faults().openError = platform::dos_error::kAccessDenied;
  const Encoded denied = Encode(test::OneColour(8, 8, 1));
  EXPECT_EQ(denied.status, platform::dos_error::kAccessDenied);
  EXPECT_EQ(denied.console, "a");
  EXPECT_FALSE(denied.exists);
}

TEST_F(EncoderTest, FailedOrShortWriteLeavesTheOldFile) {
  const Bytes old = {'o', 'l', 'd'};
  const std::string path = Path("keep.pi");
  const Picture picture = test::Noise(64, 64, 5);
  const auto paragraphs = test::ParagraphsFor(kWriteBufferOffset + 512);
  struct Case {
    const char* name;
    bool shortWrite;
    int at;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"short first write", true, 1, platform::dos_error::kWriteFault},
      {"short third write", true, 3, platform::dos_error::kWriteFault},
      {"failed second write", false, 2, platform::dos_error::kGeneralFailure},
      {"failed last write", false, 0, platform::dos_error::kWriteProtected},
  };
  // The number of writes of this picture with this buffer, for the last one.
  const Encoded whole = Encode(picture, 0, 0, 0, "", paragraphs, "whole.pi");
  ASSERT_EQ(whole.status, 0);
  const int writes = Faults().writes;
  ASSERT_GT(writes, 3);
  for (const Case& c : cases) {
    test::WriteFile(path, old);
    Faults() = {};
    if (c.shortWrite) {
      Faults().shortWriteAt = c.at;
      Faults().shortWriteBytes = 10;
    } else {
      Faults().failWriteAt = c.at ? c.at : writes;
      Faults().writeError = c.status;
    }
    const Encoded encoded = Encode(picture, 0, 0, 0, "", paragraphs, "keep.pi");
    EXPECT_EQ(encoded.status, c.status) << c.name;
    EXPECT_EQ(encoded.file, old) << c.name;
    EXPECT_EQ(encoded.console, "") << c.name;
    // Stopped at the failure: nothing written after it.
    EXPECT_EQ(Faults().writes, c.at ? c.at : writes) << c.name;
    std::vector<std::string> entries = console_.folder().Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"console", "keep.pi", "whole.pi"})) << c.name;
  }
}

TEST_F(EncoderTest, ReplacesAnExistingFileWhenComplete) {
  const std::string path = Path("again.pi");
  test::WriteFile(path, Bytes(5000, 0xEE));
  const Encoded encoded = Encode(test::OneColour(640, 400, 0), 0, 0, 0, "", kDefaultParagraphs,
                                 "again.pi");
  ASSERT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.file, Concat(PlainHeader(640, 400, palette_),
                                 {0xA3, 0xFF, 0xFD, 0xE8, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(EncoderTest, MemoryEntryWritesTheSameBytes) {
  const Picture picture = test::Noise(100, 37, 11);
  const Encoded encoded = Encode(picture, 2, 8, 3, "same");
  WorkArea area;
  EXPECT_EQ(test::EncodeToBytes(area, picture, 8, 3, 2, "same", palette_), encoded.file);
}

}  // namespace
}  // namespace rimo::codec
