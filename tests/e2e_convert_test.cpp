// The built converter: whole pictures from Pi to PNG and back with everything the header holds,
// the same bytes as the saver writes, damaged and refused inputs in a batch that goes on,
// existing outputs, a break, --info and the command line.
#include <pty.h>
#include <signal.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/pi/pi_decoder.h"
#include "display/pi/pi_encoder.h"
#include "codec/pi_format.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "formats/png_io.h"
#include "formats/png_writer.h"
#include "platform/screen_file.h"
#include "tests/support/run_program.h"
#include "tests/support/spng_encode.h"
#include "tools/convert/conversion.h"

#ifdef RIMO_CONVERT_BINARY

namespace rimo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Limits for the tests' own reads of PNG files, far beyond the 1280 columns a Pi file can have, so
// that a size is judged by the converter under test and not by the reader that checks its work.
constexpr platform::PngLimits kAnySize{1, 1u << 16, 1u << 16};

// Copies byte for byte with no change of encoding. A plain literal passed here ends at its first
// zero byte, so a test that needs a zero inside builds a std::string with an explicit length
// first, as in std::string("ab\0cd", 5).
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The C++ standard fixes the sequence of std::mt19937 for a given seed, so the same three
// arguments give the same pixels on every call. The tests rely on this: they call Pattern again to
// get the expected pixels instead of keeping the first picture.
codec::Picture Pattern(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  codec::Picture picture{width, height, {}};
  // The conversion to std::size_t comes before the multiplication. Two std::uint16_t values would
  // otherwise be multiplied as int, which 65535 x 65535 overflows.
  picture.pixels.resize(std::size_t{width} * height);
  // Runs of colours with some noise: copies and colour runs both.
  std::uint8_t colour = 0;
  for (auto& p : picture.pixels) {
    // One draw decides whether the colour changes, about once in seven pixels, and a second draw,
    // made only then, picks a colour from 0 to 15. Pixels before the first change stay 0. Another
    // order or number of draws changes every later pixel of the picture.
    if (random() % 7 == 0) colour = static_cast<std::uint8_t>(random() & 15);
    p = colour;
  }
  return picture;
}

// Fills the 48 bytes, red, green and blue for each of 16 colours, with the low byte of successive
// draws. The generator is its own, so a seed shared with Pattern gives the same palette whatever
// the size of the picture.
codec::Palette PaletteFor(std::uint32_t seed) {
  std::mt19937 random(seed);
  codec::Palette palette;
  for (auto& c : palette) c = static_cast<std::uint8_t>(random());
  return palette;
}

// A Pi file as this project's encoder writes it.
struct PiSpec {
  // The tests fill this struct with positional braces, such as {Pattern(64, 40, 3), PaletteFor(3),
  // "", 0, 0, 0}, so the order of the members is part of how it is used.
  codec::Picture picture;
  codec::Palette palette{};
  std::string comment;  // Shift-JIS
  // 0, 0 stands for no position at all: a file made with it reads back without one. One coordinate
  // other than 0 is enough to have both stored, as the case with 0, 5 shows.
  std::int16_t x = 0, y = 0;
  // 0 is the plain case. 1 leaves the palette out of the file, so that the default palette
  // applies, and 2 writes the aspect bytes 2, 1 that mark a 200-line picture.
  std::uint8_t lineMode = 0;
};

// Returns the file as bytes in memory, and Put brings them to disk. The encoder reports success
// with 0. The check is an EXPECT because GoogleTest's ASSERT macros need a function that returns
// void, so after a failure the caller still goes on with whatever the encoder left in the vector.
Bytes EncodePi(const PiSpec& spec) {
  codec::WorkArea area;
  codec::PictureSource source(spec.picture);
  Bytes file;
  EXPECT_EQ(codec::PiEncodeMemory(area,
                                  {area.Paragraphs(), spec.x, spec.y, spec.picture.width,
                                   spec.picture.height, spec.lineMode, spec.palette.data(),
                                   spec.comment},
                                  source, file),
            0);
  return file;
}

// What a test may ask of a Pi file. The comment is a string of its own, so it can be read after
// the file's bytes are gone, as happens in DecodePi(Get(pi)), where they are a temporary.
struct DecodedPi {
  codec::Picture picture;
  codec::PiHeader header;
  std::string comment;
};

// Goes over the file twice: ReadHeader gives the header facts, and PiDecodeMemory then takes the
// file from its start for the pixels. The sink is set up on out.picture, which is how the decoded
// pixels reach the result. A failed step is recorded and the function still returns.
DecodedPi DecodePi(const Bytes& file) {
  DecodedPi out;
  const codec::HeaderRead read =
      codec::ReadHeader(file, out.header, codec::CommentScan::kToCommentEnd);
  EXPECT_EQ(read.status, codec::HeaderStatus::kOk);
  out.comment = std::string(out.header.comment);
  codec::WorkArea area;
  codec::DecodeContext context;
  codec::PictureSink sink(out.picture);
  EXPECT_EQ(codec::PiDecodeMemory(context, file, area, {area.Paragraphs()}, sink),
            0);
  return out;
}

// Makes PNG inputs for the converter. Where a test compares the converter's own PNG byte for byte,
// it takes ConverterPng instead, because the same pixels can be compressed into different bytes.
Bytes EncodePng(const platform::IndexedPicture& picture) {
  Bytes png;
  std::string reason;
  EXPECT_TRUE(platform::WriteIndexedPng(picture, png, reason)) << reason;
  return png;
}

// The PNG the converter writes for `picture`.
Bytes ConverterPng(const platform::IndexedPicture& picture) {
  Bytes png;
  std::string reason;
  // The level comes from the converter's own constant, so the expected bytes follow when that
  // constant changes.
  platform::PngWriter writer(convert::Converter::kPngLevel);
  EXPECT_TRUE(writer.Write(picture, png, reason)) << reason;
  return png;
}

// Reads a PNG back into indices, palette and header facts. An unreadable file is recorded as a
// failure with the reader's reason, and the picture is returned as the reader left it, so the
// comparisons that follow may fail as well.
platform::IndexedPicture DecodePng(const Bytes& png) {
  platform::IndexedPicture picture;
  const platform::PngRead read = platform::ReadIndexedPng(png, kAnySize, picture);
  EXPECT_EQ(read.status, platform::PngStatus::kOk) << read.reason;
  return picture;
}

// An 8-bit true-colour PNG with `colours` colours, for what a palette PNG cannot show.
Bytes TrueColourPng(std::uint32_t width, std::uint32_t height, unsigned colours) {
  std::vector<std::uint8_t> rgb;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    // The colours repeat in a cycle, so the picture needs at least as many pixels as colours for
    // each to occur: 40 x 5 is 200 pixels for 17 colours, 300 x 20 is 6000 for 4321.
    const unsigned c = i % colours;
    // Each c gives a colour of its own. 13 is odd, so c * 13 taken modulo 256 differs for 256
    // successive values, and green counts the blocks of 256: c = 0 and c = 256 both have red 0,
    // but green 0 and 1. Without this the colour counts in the expected messages would not hold.
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c * 13), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(200 - c % 100)});
  }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  // 8 bits for each of three channels, which is why three bytes are stored per pixel above. The
  // closing zeros are the standard compression and filter methods and no interlacing.
  spng_ihdr ihdr{width, height, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  return test::FinishSpngEncode(ctx, rgb);
}

// Gives the picture without a comment or a position from the caller; a test that needs these sets
// them on the result before encoding it.
platform::IndexedPicture IndexedFrom(const codec::Picture& picture, const codec::Palette& palette) {
  return platform::SixteenColourPicture(picture.width, picture.height, picture.pixels, palette);
}

// Lists leftovers by name: a leading dot and a closing ".tmp" together. Both are needed, as an
// input called ".pi" is a legitimate hidden name. The search goes into subfolders because outputs
// are also written to folders such as "out" and "png".
std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.') && name.ends_with(".tmp")) found.push_back(entry.path().string());
  }
  return found;
}

// GoogleTest makes a new fixture for each test, so each one starts with its own empty folder.
// Convert runs the built program with that folder as its working directory, and Put, Get and
// Exists take names relative to it, so the same short name serves in the arguments, in the
// messages and in the checks.
class ConvertTest : public ::testing::Test {
 protected:
  // Sets status to the exit code, or to -1 when the program did not exit by itself. When no
  // terminal can be had it returns an empty string and leaves status alone, which is why callers
  // start it at -1.
  std::string OnTerminal(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, int& status);
  ProgramRun Convert(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {},
                     const std::string& input = "") {
    // The default locale goes in first and the caller's variables follow. The tests that pass
    // another LANG expect theirs to take effect over this one.
    std::vector<std::string> env = {"LANG=C.UTF-8"};
    env.insert(env.end(), environment.begin(), environment.end());
    return RunProgram(RIMO_CONVERT_BINARY, arguments,
                      TestEnvironment(folder_ / "screen.png", env), folder_.Path().string(),
                      input);
  }

  // Creates the folders in the name as needed and returns the name unchanged, so that a call can
  // stand directly in an argument list, as in {"-j", "4", Put("fine.pi", good)}.
  std::string Put(const std::string& name, const Bytes& bytes) {
    fs::create_directories(fs::path(folder_ / name).parent_path());
    WriteWholeFile(folder_ / name, ToText(bytes));
    return name;
  }
  Bytes Get(const std::string& name) { return ToBytes(ReadWholeFile(folder_ / name)); }
  bool Exists(const std::string& name) { return fs::exists(folder_ / name); }

  // Runs after each test, also when an ASSERT has ended it early, and before folder_ is destroyed.
  // So refused, failed and interrupted runs are all held to leaving no temporary file. Comparing
  // whole lists puts the paths of the leftovers into the failure message.
  void TearDown() override { EXPECT_EQ(Temporaries(folder_.Path()), std::vector<std::string>{}); }

  TempFolder folder_;
};

// PNG to Pi to PNG keeps every pixel's colour (and the indices of a palette PNG); the Pi file
// converted back from that PNG is the same file, byte for byte.
TEST_F(ConvertTest, CorpusPicturesRoundTripBothWays) {
  const fs::path corpus = RIMO_CORPUS_DIR;
  std::error_code error;
  // The overload with an error code reports a missing folder as false instead of throwing, so a
  // machine without the corpus skips this test and does not fail it.
  if (!fs::is_directory(corpus, error)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() != ".png") continue;
    names.push_back(entry.path().filename().string());
    // The converter works on copies, which keeps its outputs and temporaries inside the test's
    // folder and the corpus unchanged.
    Put("in/" + names.back(), ToBytes(ReadWholeFile(entry.path().string())));
  }
  ASSERT_FALSE(names.empty());
  // The output folders have to exist beforehand: with several inputs, -o must name a folder that
  // is already there, and the converter does not create it.
  fs::create_directories(folder_ / "pi");
  fs::create_directories(folder_ / "png");
  fs::create_directories(folder_ / "again");
  std::vector<std::string> args = {"-o", "pi"};
  for (const auto& name : names) args.push_back("in/" + name);
  ProgramRun run = Convert(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  args = {"-o", "png"};
  // Takes off the four characters of ".png", so that "girl.png" becomes "pi/girl.pi", the name the
  // first run gave its output.
  for (const auto& name : names) args.push_back("pi/" + name.substr(0, name.size() - 4) + ".pi");
  run = Convert(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  args = {"-o", "again"};
  for (const auto& name : names) args.push_back("png/" + name);
  run = Convert(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const platform::IndexedPicture original = DecodePng(Get("in/" + name));
    const platform::IndexedPicture back = DecodePng(Get("png/" + name));
    ASSERT_EQ(back.width, original.width);
    ASSERT_EQ(back.height, original.height);
    // Compares indices and not just colours, so a converter that renumbered the palette would fail
    // here even if the picture looked the same.
    EXPECT_EQ(back.pixels, original.pixels);
    // Only the entries the original has are compared, because a PNG made from a Pi file has 16
    // colours. An original with 4 colours is compared over its first 12 bytes, and what fills the
    // rest is left open.
    EXPECT_TRUE(std::equal(original.palette.begin(),
                           original.palette.begin() + 3 * original.paletteEntries,
                           back.palette.begin()));
    const std::string pi = name.substr(0, name.size() - 4) + ".pi";
    EXPECT_EQ(Get("again/" + pi), Get("pi/" + pi));
  }
}

// Pi files of odd sizes and every header fact, made by this project's encoder: to PNG with the
// facts in their chunks, and back to the very same bytes.
TEST_F(ConvertTest, GeneratedPiFilesRoundTripToTheSameBytes) {
  struct Case {
    std::uint16_t width, height;
    std::string comment;  // Shift-JIS
    std::int16_t x, y;
    std::uint8_t lineMode;
  };
  // 2 and 1280 are the ends of the allowed widths, and 639, 641 and 1279 lie just beside the usual
  // ones. The positions include a negative pair and one with x 0 and y 5. The files are named by
  // their size, so each size may stand here only once.
  const Case cases[] = {
      {2, 1, "", 0, 0, 0},
      {3, 3, "odd", 1, 0, 0},
      {5, 7, "\x93\xfa\x96\x7b\x8c\xea", 0, 5, 2},  // 日本語
      {17, 9, "User:guest\r\n", 0, 0, 0},
      {639, 401, "", 8, 3, 0},
      {641, 3, "", -16, -2, 2},
      {1279, 5, "\x1b[31mred\x1b[0m", 0, 0, 0},
      {1280, 800, "x", 0, 0, 0},
      {640, 200, "200 lines", 0, 100, 2},
  };
  std::vector<std::string> piNames;
  // Each case takes the next seed, from 11 on. The checking loop below starts at 11 again and
  // walks the cases in the same order to make the same pictures; a change to one loop has to be
  // made in both.
  std::uint32_t seed = 11;
  for (const Case& c : cases) {
    PiSpec spec{Pattern(c.width, c.height, seed), PaletteFor(seed), c.comment, c.x, c.y,
                c.lineMode};
    ++seed;
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    piNames.push_back(Put("pi/" + name + ".pi", EncodePi(spec)));
  }
  fs::create_directories(folder_ / "png");
  fs::create_directories(folder_ / "again");
  std::vector<std::string> args = {"-o", "png"};
  args.insert(args.end(), piNames.begin(), piNames.end());
  ProgramRun run = Convert(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The count is the number of cases above, so a new case changes this text too. Comparing the
  // whole of the error output also shows that none of these files caused a warning.
  EXPECT_EQ(run.err, "rimo-convert: 9 files converted\n");
  EXPECT_EQ(run.out, "");

  // Three jobs at once for the way back: the bytes must not depend on how the files are shared out
  // among them.
  args = {"-o", "again", "-j", "3"};
  seed = 11;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(name);
    const platform::IndexedPicture png = DecodePng(Get("png/" + name + ".png"));
    const codec::Picture picture = Pattern(c.width, c.height, seed);
    const codec::Palette palette = PaletteFor(seed);
    ++seed;
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(png.pixels, picture.pixels);
    EXPECT_EQ(png.paletteEntries, 16u);
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), png.palette.begin()));
    EXPECT_EQ(png.comment, platform::SjisToUtf8(c.comment));
    // The PNG carries a position exactly when the Pi file did. A zero position is not to be made
    // up on the way, since the file converted back has to match byte for byte.
    EXPECT_EQ(png.hasPosition, c.x != 0 || c.y != 0);
    EXPECT_EQ(png.positionX, c.x);
    EXPECT_EQ(png.positionY, c.y);
    EXPECT_EQ(png.tallPixels, c.lineMode == 2);
    args.push_back("png/" + name + ".png");
  }
  run = Convert(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const std::string& pi : piNames) {
    SCOPED_TRACE(pi);
    EXPECT_EQ(Get("again/" + fs::path(pi).filename().string()), Get(pi));
  }
}

// The saver's file and the converter's file for the same pixels, palette, comment and position
// are one and the same.
TEST_F(ConvertTest, PiFilesAreWhatTheSaverWrites) {
  platform::Machine machine;
  // The indices vary along both axes, and x / 9 breaks the regular step, so a rectangle cut out
  // one pixel off gives different pixels. At 10, 20 the sum is 70 + 60 + 1 = 131, and its low four
  // bits give colour 3.
  auto colour = [](int x, int y) { return static_cast<std::uint8_t>((x * 7 + y * 3 + x / 9) & 15); };
  for (int y = 0; y < platform::kScreenHeight; ++y) {
    for (int x = 0; x < platform::kScreenWidth; ++x) machine.SetPixel(x, y, colour(x, y));
  }
  codec::Palette palette;
  // Sixteen different colours with different channels, so that swapped channels or entries show
  // up. The extremes fit a byte: at i = 15 they are 241, 120 and 175.
  for (int i = 0; i < 16; ++i) {
    palette[3 * i] = static_cast<std::uint8_t>(i * 16 + 1);
    palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i * 9);
    palette[3 * i + 2] = static_cast<std::uint8_t>(i * 5 + 100);
  }
  machine.SetPaletteRegisters(palette);
  std::string error;
  // The saver gets its screen from this file, whose path TestEnvironment passes on. It has to be
  // written before the first run of the saver below.
  ASSERT_EQ(platform::SaveScreen(folder_ / "screen.png", machine, error), platform::ScreenSave::kSaved) << error;

  struct Case {
    std::vector<std::string> saverArguments;
    std::vector<std::string> environment;
    int x1, y1, width, height;
    std::string comment;  // UTF-8, as the PNG holds it
    bool tall;
  };
  // The corners given to /s are both part of the picture: 10,20,109,119 is 100 x 100 pixels, and
  // 0,7,32,9 is 33 x 3. In the third case no comment is given, and the saver writes one from the
  // USER variable; the expected PNG comment spells out that text with its line end.
  const Case cases[] = {
      {{"/s", "saved"}, {}, 0, 0, 640, 400, "", false},
      {{"/s10,20,109,119", "'holiday 1989'", "saved"}, {}, 10, 20, 100, 100, "holiday 1989",
       false},
      {{"/s", "/2", "saved"}, {"USER=guest"}, 0, 0, 640, 400, "User:guest\r\n", true},
      {{"/s0,7,32,9", "'\xE6\x97\xA5\xE6\x9C\xAC'", "saved"}, {}, 0, 7, 33, 3,
       "\xE6\x97\xA5\xE6\x9C\xAC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saverArguments.front());
    // Takes away the file of the previous case, so that the check for saved.pi below proves that
    // this run wrote it. Removing a file that is not there is no error, which covers the first
    // case.
    fs::remove(folder_ / "saved.pi");
    std::vector<std::string> env = {"LANG=C.UTF-8"};
    env.insert(env.end(), c.environment.begin(), c.environment.end());
    const ProgramRun saver = RunProgram(RIMO_BINARY, c.saverArguments,
                                        TestEnvironment(folder_ / "screen.png", env),
                                        folder_.Path().string());
    ASSERT_EQ(saver.exitCode, 0);
    ASSERT_TRUE(Exists("saved.pi")) << saver.out;

    // The expected picture is computed from the colour formula and not read from the saver's
    // output, so the two Pi files compared below come about independently.
    std::vector<std::uint8_t> pixels;
    for (int y = c.y1; y < c.y1 + c.height; ++y) {
      for (int x = c.x1; x < c.x1 + c.width; ++x) pixels.push_back(colour(x, y));
    }
    platform::IndexedPicture picture = platform::SixteenColourPicture(
        static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
        std::move(pixels), palette);
    picture.comment = c.comment;
    picture.hasPosition = c.x1 != 0 || c.y1 != 0;
    picture.positionX = c.x1;
    picture.positionY = c.y1;
    picture.tallPixels = c.tall;
    Put("picture.png", EncodePng(picture));
    // -f because picture.pi is still there from the case before.
    const ProgramRun run = Convert({"-f", "picture.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Get("picture.pi"), Get("saved.pi"));

    // And the saver's own file survives the trip through PNG.
    const ProgramRun toPng = Convert({"-f", "-o", "saved-back.png", "saved.pi"});
    ASSERT_EQ(toPng.exitCode, 0) << toPng.err;
    const ProgramRun toPi = Convert({"-f", "-o", "saved-back.pi", "saved-back.png"});
    ASSERT_EQ(toPi.exitCode, 0) << toPi.err;
    EXPECT_EQ(Get("saved-back.pi"), Get("saved.pi"));
  }
}

// The sizes the format allows pass, the others are refused by name with the size.
TEST_F(ConvertTest, WidthsFrom2To1280Pass) {
  struct Case {
    std::uint32_t width, height;
    bool passes;
  };
  // One width just outside each end of the range and one at each end: 1281 and 1 are refused, 1280
  // and 2 pass. The heights differ so that the size in the message can be told apart from a fixed
  // text.
  const Case cases[] = {{1281, 4, false}, {1, 9, false}, {1280, 800, true}, {2, 1, true}};
  for (const Case& c : cases) {
    const std::string name = "w" + std::to_string(c.width) + ".png";
    SCOPED_TRACE(name);
    platform::IndexedPicture picture;
    picture.width = c.width;
    picture.height = c.height;
    // Index 3 is the highest that the palette of 4 entries set below allows, so this also checks
    // that a PNG with fewer than 16 entries converts and keeps its indices.
    picture.pixels.assign(std::size_t{c.width} * c.height, 3);
    picture.paletteEntries = 4;
    Put(name, EncodePng(picture));
    const ProgramRun run = Convert({name});
    const std::string pi = name.substr(0, name.size() - 4) + ".pi";
    if (c.passes) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      const DecodedPi decoded = DecodePi(Get(pi));
      EXPECT_EQ(decoded.picture.width, c.width);
      EXPECT_EQ(decoded.picture.pixels, picture.pixels);
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find("rimo-convert: " + name + ": a picture of " +
                             std::to_string(c.width) + " x " + std::to_string(c.height) +
                             " pixels does not fit a Pi file"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(Exists(pi));
    }
  }
}

TEST_F(ConvertTest, DamagedAndRefusedInputsAreNamedAndTheBatchGoesOn) {
  const Bytes good = EncodePi({Pattern(64, 40, 3), PaletteFor(3), "", 0, 0, 0});
  Bytes header = EncodePi({Pattern(16, 4, 4), PaletteFor(4), "", 0, 0, 0});
  // Overwrites bytes in a copy of the small valid file, without changing its length, so that each
  // case differs from a good file in one field only. The two-byte fields have their high byte
  // first: {0x05, 0x01} at 14 is a width of 5 x 256 + 1 = 1281.
  auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes out = header;
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
  };
  // Header offsets of a file without comment or position: mode 4, planes 7, extension length
  // 12, width 14, height 16.
  const Bytes goodPng = EncodePng(IndexedFrom(Pattern(30, 20, 5), PaletteFor(5)));
  struct Case {
    std::string name;
    Bytes bytes;
    std::string message;
  };
  // Messages are searched for as beginnings, so a case may leave out the part that varies, as
  // cut.png does. short.pi keeps 12 bytes, which ends just before the extension length; that
  // length, the width and the height then read as zero, hence 0 x 0. The names up to the first dot
  // must differ, since outputs are looked up by them.
  const std::vector<Case> cases = {
      {"text.pi", ToBytes("hello"), "not a Pi or PNG file"},
      {"empty.png", {}, "not a Pi or PNG file"},
      // Headers are read as the viewer reads them, zero bytes past a short file's end.
      {"magic.pi", ToBytes("Pi"), "damaged Pi file: its comment has no end"},
      {"nocommentend.pi", ToBytes("Pi\x01\x00\x02"), "damaged Pi file: its comment has no end"},
      {"nodummy.pi", ToBytes("Pi\x1a\x01\x02"), "not a 16-colour Pi file (plane count 0)"},
      {"short.pi", Bytes(header.begin(), header.begin() + 12),
       "damaged Pi file: no picture can be 0 x 0 pixels"},
      // Only a file that fills the whole read buffer can have a header that does not fit it.
      {"longcomment.pi", ToBytes("Pi" + std::string(57168, 'a') + "\x1a\x00"),
       "damaged Pi file: its header is longer than the 57168 bytes of the read buffer"},
      {"longdummy.pi", ToBytes("Pi\x1a" + std::string(60000, '\x01')),
       "damaged Pi file: its header is longer than the 57168 bytes of the read buffer"},
      {"longextension.pi", patched(12, {0xFF, 0xFF}),
       "damaged Pi file: its header is longer than the 57168 bytes of the read buffer"},
      {"planes.pi", patched(7, {8}), "not a 16-colour Pi file (plane count 8)"},
      {"wide.pi", patched(14, {0x05, 0x01}), "damaged Pi file: no picture can be 1281 x 4 pixels"},
      {"narrow.pi", patched(14, {0x00, 0x01}), "damaged Pi file: no picture can be 1 x 4 pixels"},
      {"flat.pi", patched(16, {0x00, 0x00}), "damaged Pi file: no picture can be 16 x 0 pixels"},
      {"cut.png", Bytes(goodPng.begin(), goodPng.begin() + goodPng.size() / 2),
       "damaged PNG file: "},
      {"seventeen.png", TrueColourPng(40, 5, 17),
       "the picture has 17 colours; a Pi file holds 16 at most"},
      {"many.png", TrueColourPng(300, 20, 4321),
       "the picture has 4321 colours; a Pi file holds 16 at most"},
  };
  // A good Pi file comes first and a good PNG last, with the failures between them, so the run has
  // to get past each failure to convert both.
  std::vector<std::string> args = {"-j", "4", Put("fine.pi", good)};
  for (const Case& c : cases) args.push_back(Put(c.name, c.bytes));
  fs::create_directories(folder_ / "folder.pi");
  args.push_back("folder.pi");
  args.push_back("missing.pi");
  args.push_back(Put("good.png", goodPng));
  const ProgramRun run = Convert(args);
  EXPECT_EQ(run.exitCode, 1);
  for (const Case& c : cases) {
    // Each message is looked for on its own, so the order in which four jobs report does not
    // matter.
    EXPECT_NE(run.err.find("rimo-convert: " + c.name + ": " + c.message), std::string::npos)
        << c.name << " in\n" << run.err;
    // The output an input would have had is named from its extension, and it must not exist: a
    // refused file leaves nothing behind, not even an empty output.
    const std::string stem = c.name.substr(0, c.name.find('.'));
    EXPECT_FALSE(Exists(stem + (c.name.ends_with(".pi") ? ".png" : ".pi"))) << c.name;
  }
  EXPECT_NE(run.err.find("rimo-convert: folder.pi: is a folder"), std::string::npos);
  EXPECT_NE(run.err.find("rimo-convert: missing.pi: cannot open: No such file or directory"),
            std::string::npos);
  // The 16 cases, the folder and the missing file make 18 failures, and fine.pi and good.png are
  // the two that succeed. A new case above changes both numbers.
  EXPECT_NE(run.err.find("rimo-convert: 2 of 20 files converted, 18 failed\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(DecodePng(Get("fine.png")).pixels, DecodePi(good).picture.pixels);
  EXPECT_EQ(DecodePi(Get("good.pi")).picture.pixels, DecodePng(goodPng).pixels);
  EXPECT_FALSE(Exists("seventeen.pi"));
  EXPECT_FALSE(Exists("cut.pi"));
}

TEST_F(ConvertTest, ATruncatedPiFileConvertsWithAWarning) {
  const Bytes whole = EncodePi({Pattern(200, 120, 8), PaletteFor(8), "cut", 0, 0, 0});
  // Half of the bytes is well past the header, so the size, the palette and the comment are intact
  // and only the picture data breaks off.
  Put("half.pi", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  // Cut inside the writer's closing zero bytes: the picture is whole, nothing to warn about.
  Put("padded.pi", Bytes(whole.begin(), whole.end() - 1));
  Put("whole.pi", whole);
  const ProgramRun run = Convert({"half.pi", "padded.pi", "whole.pi"});
  // A file that breaks off inside its picture still counts as converted: the warning does not
  // change the exit code, and the summary counts it with the other two.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            "rimo-convert: half.pi: warning: the file breaks off before the end of its picture; "
            "the missing part is decoded from zero bytes\n"
            "rimo-convert: 3 files converted\n");
  const platform::IndexedPicture half = DecodePng(Get("half.png"));
  EXPECT_EQ(half.width, 200u);
  EXPECT_EQ(half.comment, "cut");
  // What the decoder makes of the short file, zero bytes past its end, is what the PNG shows.
  codec::WorkArea area;
  codec::DecodeContext context;
  codec::Picture expected;
  codec::PictureSink sink(expected);
  const Bytes cut = Get("half.pi");
  // The decoder itself returns 0 for the shortened file, so success here does not mean that the
  // data was complete. That is why the converter's warning is checked separately above.
  ASSERT_EQ(codec::PiDecodeMemory(context, cut, area, {area.Paragraphs()}, sink), 0);
  EXPECT_EQ(half.pixels, expected.pixels);
  EXPECT_EQ(DecodePng(Get("padded.png")).pixels, DecodePng(Get("whole.png")).pixels);
}

// The viewer and the converter on the same files: for every way a header can be written, and
// for headers cut short, the converter's PNG holds the pixels and the palette that the viewer puts
// on the screen.
TEST_F(ConvertTest, ConvertsWhatTheViewerShowsForEveryHeaderVariant) {
  const codec::Picture picture = Pattern(96, 40, 11);
  const codec::Palette palette = PaletteFor(11);
  // Without comment or position the encoder writes "Pi", 1A, 00, then from the mode on: mode,
  // aspect (2), planes, machine (4), extension length (2), width, height, palette (48), stream.
  const Bytes plain = EncodePi({picture, palette, "", 0, 0, 0});
  // These ten bytes are appended in make as one block, which lets it reach the fields by counting
  // back from the end: the mode is 10 from the end, the extension length the last two. Counting
  // from the front would not work, as the comment and dummy bytes before them vary.
  const Bytes fields(plain.begin() + 4, plain.begin() + 14);  // mode to the extension length
  const Bytes rest(plain.begin() + 14, plain.end());         // width on
  // The picture data starts at 66: 14 bytes up to the width, 4 for width and height and 48 for the
  // palette.
  const Bytes stream(plain.begin() + 66, plain.end());
  // Puts a Pi file together from parts of a valid one, with a comment, dummy bytes, extension and
  // mode of the caller's choice. It reaches header forms that the encoder does not write, while
  // the picture data stays the same for each of them.
  auto make = [&](const std::string& comment, const std::string& dummy, const Bytes& extension,
                  std::uint8_t mode = 0) {
    Bytes out = ToBytes("Pi" + comment + "\x1a" + dummy + std::string(1, '\0'));
    // The order matters: mode and extension length are patched while these fields are still the
    // end of the file. Once the extension has been appended, the same distances from the end would
    // point into it.
    out.insert(out.end(), fields.begin(), fields.end());
    out[out.size() - 10] = mode;
    // High byte first. The 8-byte extension of "longposition" is written as 0, 8.
    out[out.size() - 2] = static_cast<std::uint8_t>(extension.size() >> 8);
    out[out.size() - 1] = static_cast<std::uint8_t>(extension.size());
    out.insert(out.end(), extension.begin(), extension.end());
    // With the high bit set in the mode the file stores no palette, so only the 4 bytes of width
    // and height are taken before the stream. Leaving the 48 palette bytes in would have them read
    // as picture data.
    if (mode & 0x80) {
      out.insert(out.end(), rest.begin(), rest.begin() + 4);
      out.insert(out.end(), stream.begin(), stream.end());
    } else {
      out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
  };
  // Keeps the first size bytes; size must not exceed the length of the file.
  auto cut = [](const Bytes& file, std::size_t size) { return Bytes(file.begin(), file.begin() + size); };
  struct Case {
    std::string name;
    Bytes file;
    int x = 0, y = 0;     // where the viewer puts the picture
    bool whole = true;    // the file holds the whole picture
  };
  // In "longposition" the 1 marks a position, followed by x 16 and y 8 with the high byte first,
  // and the remaining bytes are to be skipped. "otherextension" starts with a different mark and
  // must not move the picture. Cut at 38, the palette that starts at 18 keeps 20 bytes: six
  // colours and two bytes of the seventh.
  const std::vector<Case> cases = {
      {"plain", make("", "", {})},
      {"zeroincomment", make(std::string("ab\0cd", 5), "", {})},
      {"zerofirst", make(std::string("\0\0x", 3), "", {})},
      {"dummybytes", make("hello", "dummy\x1a\x1a", {})},
      {"otherextension", make("", "", {2, 9, 9})},
      {"longposition", make("", "", {1, 0, 16, 0, 8, 7, 7, 7}), 16, 8},
      {"nopalette", make("x", "", {}, 0x80)},
      {"cutinpalette", cut(plain, 38), 0, 0, false},
      {"cutafterheight", cut(plain, 18), 0, 0, false},
      // Height 300 cut after its high byte: 256 lines.
      {"cutinheight", cut(EncodePi({Pattern(96, 300, 12), palette, "", 0, 0, 0}), 17), 0, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.name + ".pi", c.file);
    const ProgramRun converted = Convert({c.name + ".pi"});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    // The warning has to appear for the shortened files and for no others, so both a missing and a
    // needless warning fail here.
    EXPECT_EQ(converted.err.find("breaks off") != std::string::npos, !c.whole) << converted.err;
    const platform::IndexedPicture png = DecodePng(Get(c.name + ".png"));

    // Each case has a screen file of its own, so a picture left by the case before cannot pass for
    // this one.
    const std::string screen = folder_ / (c.name + "-screen.png");
    const ProgramRun viewed = RunProgram(RIMO_BINARY, {c.name}, TestEnvironment(screen),
                                         folder_.Path().string());
    ASSERT_EQ(viewed.exitCode, 0) << viewed.out;
    platform::Machine machine;
    std::string error;
    ASSERT_EQ(platform::LoadScreen(screen, machine, error), platform::ScreenLoad::kLoaded) << error;

    // Counts the differing pixels so that only the first three are reported. The && raises the
    // count on a mismatch alone, and a picture that is wrong throughout does not flood the log
    // with a line per pixel.
    int wrong = 0;
    for (int y = 0; y < platform::kScreenHeight; ++y) {
      for (int x = 0; x < platform::kScreenWidth; ++x) {
        const int px = x - c.x, py = y - c.y;
        // The casts to int keep the comparison signed: px is negative to the left of the picture,
        // and against an unsigned width it would turn into a huge number. Outside the picture the
        // screen is expected to show colour 0.
        const bool inside = px >= 0 && py >= 0 && px < int(png.width) && py < int(png.height);
        const std::uint8_t expected = inside ? png.pixels[std::size_t(py) * png.width + px] : 0;
        if (machine.Pixel(x, y) != expected && ++wrong <= 3) {
          ADD_FAILURE() << "screen " << x << "," << y << " shows " << int{machine.Pixel(x, y)}
                        << ", the PNG " << int{expected};
        }
      }
    }
    for (int n = 0; n < 16; ++n) {
      const platform::Rgb shown = machine.PaletteEntry(n);
      EXPECT_EQ((std::array<std::uint8_t, 3>{shown.red, shown.green, shown.blue}),
                (std::array<std::uint8_t, 3>{png.palette[3 * n], png.palette[3 * n + 1],
                                             png.palette[3 * n + 2]}))
          << "colour " << n;
    }
    // For a shortened file the agreement of viewer and converter is what counts, as its pixels
    // cannot match the source. A whole file must also give the source picture, so that a mistake
    // common to both programs shows.
    if (c.whole) {
      EXPECT_EQ(png.width, picture.width);
      EXPECT_EQ(png.pixels, picture.pixels);
    }
  }
}

TEST_F(ConvertTest, WhatAPiFileCannotHoldIsCutOrDroppedWithAWarning) {
  // 1 + 40 double-byte characters: 81 bytes in Shift-JIS, cut before the last character.
  std::string longComment = "x";
  for (int i = 0; i < 40; ++i) longComment += "\xE3\x81\x82";  // あ
  platform::IndexedPicture picture = IndexedFrom(Pattern(8, 8, 2), PaletteFor(2));
  picture.comment = longComment;
  Put("long.png", EncodePng(picture));
  picture.comment = "";
  picture.hasPosition = true;
  // 40000 is above 32767, the most a signed 16-bit coordinate holds. The y of 1 would fit, but the
  // position is dropped as a whole.
  picture.positionX = 40000;
  picture.positionY = 1;
  Put("far.png", EncodePng(picture));

  // One job keeps the warnings in the order of the arguments, which the comparison with the whole
  // error output needs.
  const ProgramRun run = Convert({"-j", "1", "long.png", "far.png"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            "rimo-convert: long.png: warning: its comment is longer than the 80 bytes a Pi file "
            "holds and is cut to 79\n"
            "rimo-convert: far.png: warning: its position 40000, 1 does not fit a Pi header and is "
            "not kept\n"
            "rimo-convert: 2 files converted\n");
  std::string expected = "x";
  // 1 + 39 x 2 = 79 bytes. A cut at exactly 80 would keep the first half of the last character.
  for (int i = 0; i < 39; ++i) expected += "\x82\xa0";
  EXPECT_EQ(DecodePi(Get("long.pi")).comment, expected);
  EXPECT_FALSE(DecodePi(Get("far.pi")).header.HasPosition());
}

// The comment goes into tEXt when it is all ASCII, which every reader shows, and into iTXt
// otherwise; aspect bytes but 0, 0 and the 200-line mark have no place in a PNG and are named.
TEST_F(ConvertTest, CommentChunkByItsTextAndAspectsAPngCannotHoldAreNamed) {
  struct Case {
    std::string name;
    std::string comment;  // Shift-JIS
    std::array<std::uint8_t, 2> aspect;
    int textType;  // the spng chunk type of the comment, -1 for none
    bool tall;
    bool warned;
  };
  // The tilde in "plain" is the last printable ASCII character and still belongs in tEXt.
  // "reversed" has the bytes of the 200-line mark the other way round and must not be taken for
  // it. Without a comment there is to be no text chunk, not an empty one.
  const Case cases[] = {
      {"plain", "User:guest\r\n~", {0, 0}, SPNG_TEXT, false, false},
      {"kana", "\x93\xfa\x96\x7b\x8c\xea", {0, 0}, SPNG_ITXT, false, false},  // 日本語
      {"tall", "", {2, 1}, -1, true, false},
      {"square", "sq", {1, 1}, SPNG_TEXT, false, true},
      {"reversed", "", {1, 2}, -1, false, true},
      {"half", "\x82\xa0", {0, 5}, SPNG_ITXT, false, true},  // あ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pi = EncodePi({Pattern(9, 5, 3), PaletteFor(3), c.comment, 0, 0, 0});
    // "Pi", the comment, 1Ah, 00h, the mode byte, then the aspect bytes.
    const std::size_t at = 2 + c.comment.size() + 3;
    // The aspect bytes are set by hand because the encoder is asked for the plain line mode here.
    // With the two-byte comment of "half" they sit at 2 + 2 + 3 = 7.
    pi[at] = c.aspect[0];
    pi[at + 1] = c.aspect[1];
    // Confirms through the header reader that the patch landed on the aspect bytes. If the offset
    // were off, the test would stop here and not blame the converter.
    ASSERT_EQ(DecodePi(pi).header.aspect, c.aspect);
    Put(c.name + ".pi", pi);
    const ProgramRun run = Convert({c.name + ".pi"});
    EXPECT_EQ(run.exitCode, 0);
    const std::string warning = "rimo-convert: " + c.name + ".pi: warning: its aspect bytes " +
                                std::to_string(c.aspect[0]) + ", " + std::to_string(c.aspect[1]) +
                                " (only 2, 1, the 200-line mark, has a place in a PNG) are not "
                                "kept\n";
    EXPECT_EQ(run.err, (c.warned ? warning : "") + "rimo-convert: 1 file converted\n");

    const Bytes png = Get(c.name + ".png");
    const platform::IndexedPicture read = DecodePng(png);
    EXPECT_EQ(read.comment, platform::SjisToUtf8(c.comment));
    EXPECT_EQ(read.tallPixels, c.tall);
    // The smart pointer frees the context also when an ASSERT below leaves the test early. libspng
    // reads from the buffer it is given, so png is declared before the context and outlives it.
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
    spng_ihdr ihdr{};
    ASSERT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
    std::uint32_t texts = 0;
    // With no array given, the call only reports how many text chunks there are. It returns an
    // error when there is none, which is the expected result for a file without a comment.
    const int found = spng_get_text(ctx.get(), nullptr, &texts);
    if (c.textType < 0) {
      EXPECT_NE(found, 0);  // no text chunk at all
    } else {
      ASSERT_EQ(found, 0);
      ASSERT_EQ(texts, 1u);
      spng_text text{};
      // The second call fills the array; texts now tells it how much room there is, one entry, as
      // checked just before.
      ASSERT_EQ(spng_get_text(ctx.get(), &text, &texts), 0);
      EXPECT_EQ(text.type, c.textType);
      EXPECT_STREQ(text.keyword, "Comment");
    }
  }
}

TEST_F(ConvertTest, APiFileWithoutPaletteGivesTheDefaultPalette) {
  // PaletteFor(6) is passed to the encoder, but line mode 1 leaves it out of the file. If it were
  // stored all the same, the comparison with the default palette would fail.
  Put("plain.pi", EncodePi({Pattern(32, 8, 6), PaletteFor(6), "", 0, 0, 1}));
  const ProgramRun run = Convert({"plain.pi"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const platform::IndexedPicture png = DecodePng(Get("plain.png"));
  EXPECT_TRUE(std::equal(codec::kDefaultPalette.begin(), codec::kDefaultPalette.end(),
                         png.palette.begin()));
  EXPECT_EQ(png.pixels, Pattern(32, 8, 6).pixels);
}

TEST_F(ConvertTest, ExistingOutputsAreReplacedOnlyWithForce) {
  const Bytes pi = EncodePi({Pattern(20, 10, 1), PaletteFor(1), "", 0, 0, 0});
  Put("a.pi", pi);
  // The old content is not a PNG at all, so the checks can tell an untouched file from a rewritten
  // one.
  Put("a.png", ToBytes("old"));
  ProgramRun run = Convert({"a.pi"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "rimo-convert: a.pi: a.png exists; give -f to replace it\n"
            "rimo-convert: 0 of 1 file converted, 1 failed\n");
  EXPECT_EQ(Get("a.png"), ToBytes("old"));

  run = Convert({"-f", "a.pi"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(DecodePng(Get("a.png")).pixels, Pattern(20, 10, 1).pixels);

  // One output file for one input, and the checks that keep inputs and outputs apart.
  Put("b.pi", pi);
  Put("sub/b.pi", pi);
  fs::create_directories(folder_ / "out");
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;
  };
  // The cases run in this order and build on each other: the first creates named.png, which the
  // second then finds in its way. Where two inputs are given to a conversion, -j1 fixes which one
  // gets the output and the order of the messages. Exit code 1 stands for files that failed, 2 for
  // a command line refused before any conversion.
  const Case cases[] = {
      {{"-o", "named.png", "a.pi"}, 0, "rimo-convert: 1 file converted\n"},
      {{"-o", "named.png", "a.pi"}, 1,
       "rimo-convert: a.pi: named.png exists; give -f to replace it\n"
       "rimo-convert: 0 of 1 file converted, 1 failed\n"},
      {{"-f", "-o", "a.pi", "a.pi"}, 1,
       "rimo-convert: a.pi: its output a.pi would replace an input of this run\n"
       "rimo-convert: 0 of 1 file converted, 1 failed\n"},
      {{"-j1", "-o", "out", "b.pi", "sub/b.pi"}, 1,
       "rimo-convert: sub/b.pi: its output out/b.png is the output of b.pi already\n"
       "rimo-convert: 1 of 2 files converted, 1 failed\n"},
      {{"-f", "-j1", "a.pi", "a.png"}, 1,
       "rimo-convert: a.pi: its output a.png would replace an input of this run\n"
       "rimo-convert: a.png: its output a.pi would replace an input of this run\n"
       "rimo-convert: 0 of 2 files converted, 2 failed\n"},
      {{"-o", "nowhere/", "a.pi"}, 2,
       "rimo-convert: no folder nowhere/\nTry 'rimo-convert --help' for more.\n"},
      {{"-o", "lone.png", "a.pi", "b.pi"}, 2,
       "rimo-convert: lone.png is not a folder, and only one input can go to one file\n"
       "Try 'rimo-convert --help' for more.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
    run = Convert(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.err);
  }
  // After the cases whose output would have been a.pi itself, the input still has its first bytes.
  EXPECT_EQ(Get("a.pi"), pi);
  EXPECT_EQ(DecodePng(Get("named.png")).pixels, Pattern(20, 10, 1).pixels);
  EXPECT_FALSE(Exists("lone.png"));
}

// Ctrl-C in the middle of a batch: the run ends with 130 and leaves whole files only.
TEST_F(ConvertTest, ABreakLeavesNoPartialFile) {
  // Sixty pictures of the largest width make the batch long enough that the break normally arrives
  // while files are still waiting.
  constexpr int kFiles = 60;
  std::vector<std::string> args = {"-j", "2"};
  const Bytes pi = EncodePi({Pattern(1280, 800, 9), PaletteFor(9), "", 0, 0, 0});
  // The batch's files: p0.pi, p1.pi, ... and their outputs.
  auto numbered = [](int i, const char* extension) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'p');
    return name.append(extension);
  };
  for (int i = 0; i < kFiles; ++i) args.push_back(Put(numbered(i, ".pi"), pi));

  const std::string binary = RIMO_CONVERT_BINARY;
  const std::vector<std::string> env = TestEnvironment(folder_ / "screen.png");
  // The argument and environment lists are made before the fork, so that the child has little more
  // to do than change folder, redirect its output and start the program. 127 is the shell's usual
  // code for a program that could not be started.
  ExecLists lists = MakeExecLists(binary, args, env);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder_.Path().c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execve(binary.c_str(), lists.argv.data(), lists.envp.data());
    _exit(127);
  }
  // Break once the first output is in place.
  auto outputs = [&]() {
    int count = 0;
    for (int i = 0; i < kFiles; ++i) count += Exists(numbered(i, ".png"));
    return count;
  };
  int status = 0;
  bool ended = false;
  // Looks every millisecond until an output appears or the program ends. ended also records that
  // the child has been collected: its status is then already in hand, and it must be neither
  // signalled nor waited for again.
  while (outputs() == 0 && !ended) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    usleep(1000);
  }
  // Noted before the signal goes out. If every output is already there, the program may finish
  // normally before it sees the break, and then 130 cannot be demanded.
  const bool brokeEarly = !ended && outputs() < kFiles;
  if (!ended) {
    kill(pid, SIGINT);
    waitpid(pid, &status, 0);
  }
  // The program has to catch the signal and exit by itself. A process killed by SIGINT would not
  // count as exited here, even though a shell reports it as 130 too, that is 128 + 2.
  ASSERT_TRUE(WIFEXITED(status));
  if (brokeEarly) {
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_LT(outputs(), kFiles);
  } else {
    std::printf("the batch ended before the break came\n");
  }
  // Every input is the same picture, so one expected file serves for each output. An output that
  // exists must match it in full; one that was never written is allowed.
  const Bytes expected = ConverterPng(IndexedFrom(Pattern(1280, 800, 9), PaletteFor(9)));
  for (int i = 0; i < kFiles; ++i) {
    const std::string png = numbered(i, ".png");
    if (Exists(png)) {
      EXPECT_EQ(Get(png), expected) << png;
    }
  }
}

TEST_F(ConvertTest, InfoPrintsTheHeaderWithoutDecoding) {
  codec::Palette palette{};
  // The steps of 5 end at 47 x 5 = 235, within a byte, and make the printed table easy to check:
  // colour 15 starts at 45 x 5 = 225, which is E1.
  for (int i = 0; i < 48; ++i) palette[i] = static_cast<std::uint8_t>(i * 5);
  Bytes pi = EncodePi({Pattern(320, 200, 4), palette, "\x93\xfa\x96\x7b\r\n\x1b[2Jsecond", 8,
                       16, 2});
  pi.resize(pi.size() / 3);  // the picture is never looked at
  Put("girl.pi", pi);
  Put("plain.pi", EncodePi({Pattern(4, 2, 4), palette, "", 0, 0, 1}));
  Put("pic.png", EncodePng(IndexedFrom(Pattern(4, 2, 4), palette)));

  ProgramRun run = Convert({"--info", "girl.pi", "pic.png", "plain.pi"});
  // The PNG in the middle is refused, which makes the exit code 1, yet the Pi file after it is
  // still described. The refusal goes to the error output, so the text below has no gap for it.
  EXPECT_EQ(run.exitCode, 1);
  // The comment's line end starts a new line, indented to the column of the first, while its
  // escape byte is printed as the four characters \x1B and does not act on the terminal.
  EXPECT_EQ(run.out,
            "girl.pi\n"
            "  size:      320 x 200 pixels\n"
            "  position:  8, 16\n"
            "  aspect:    2, 1 (200 lines: each shown twice)\n"
            "  palette:   stored\n"
            "              0: 00 05 0A    1: 0F 14 19    2: 1E 23 28    3: 2D 32 37\n"
            "              4: 3C 41 46    5: 4B 50 55    6: 5A 5F 64    7: 69 6E 73\n"
            "              8: 78 7D 82    9: 87 8C 91   10: 96 9B A0   11: A5 AA AF\n"
            "             12: B4 B9 BE   13: C3 C8 CD   14: D2 D7 DC   15: E1 E6 EB\n"
            "  machine:   PC98\n"
            "  comment:   \xE6\x97\xA5\xE6\x9C\xAC\n"
            "             \\x1B[2Jsecond\n"
            "\n"
            "plain.pi\n"
            "  size:      4 x 2 pixels\n"
            "  position:  none\n"
            "  aspect:    0, 0\n"
            "  palette:   not stored (the default palette applies)\n"
            "              0: 00 00 00    1: 00 00 70    2: 70 00 00    3: 70 00 70\n"
            "              4: 00 70 00    5: 00 70 70    6: 70 70 00    7: 70 70 70\n"
            "              8: 00 00 00    9: 00 00 F0   10: F0 00 00   11: F0 00 F0\n"
            "             12: 00 F0 00   13: 00 F0 F0   14: F0 F0 00   15: F0 F0 F0\n"
            "  machine:   PC98\n"
            "  comment:   none\n");
  EXPECT_EQ(run.err, "rimo-convert: pic.png: not a Pi file\n");
  EXPECT_FALSE(Exists("girl.png"));

  // Outside a UTF-8 locale the comment keeps its own bytes; the C locale counts as UTF-8.
  run = Convert({"--info", "girl.pi"}, {"LANG=ja_JP.SJIS"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("  comment:   \x93\xfa\x96\x7b\n"), std::string::npos) << run.out;
  run = Convert({"--info", "girl.pi"}, {"LANG=C"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("  comment:   \xE6\x97\xA5\xE6\x9C\xAC\n"), std::string::npos) << run.out;
}

// A comment with 0x00 inside converts as the viewer reads it; the PNG's text, which cannot hold
// the byte, ends before it, with a warning, and --info shows the whole comment. A header cut
// short is described as the viewer reads it, zero bytes past the file's end, with a note.
TEST_F(ConvertTest, ZeroBytesInCommentsAndCutHeaders) {
  Bytes zero = EncodePi({Pattern(16, 4, 5), PaletteFor(5), "abcde", 0, 0, 0});
  // Offset 4 is the third byte of the comment, which starts after "Pi": "abcde" becomes "ab", a
  // zero, "de". The length stays the same, so the rest of the header does not move.
  zero[4] = 0;
  Put("zero.pi", zero);
  ProgramRun run = Convert({"zero.pi"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            "rimo-convert: zero.pi: warning: its comment holds a 0x00 byte, which a PNG text "
            "cannot hold; the PNG's comment ends before it\n"
            "rimo-convert: 1 file converted\n");
  EXPECT_EQ(DecodePng(Get("zero.png")).comment, "ab");
  run = Convert({"--info", "zero.pi"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("  comment:   ab\\x00de\n"), std::string::npos) << run.out;

  codec::Palette palette{};
  for (int i = 0; i < 48; ++i) palette[i] = static_cast<std::uint8_t>(i * 5);
  const Bytes whole = EncodePi({Pattern(16, 4, 5), palette, "", 0, 0, 0});
  // 18 bytes reach to the end of the height, and the 6 after them are the two colours. The table
  // expects the third colour on as 00 00 00.
  Put("cut.pi", Bytes(whole.begin(), whole.begin() + 24));  // two colours of the palette
  run = Convert({"--info", "cut.pi"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("  size:      16 x 4 pixels\n"
                         "  position:  none\n"
                         "  aspect:    0, 0\n"
                         "  palette:   stored\n"
                         "              0: 00 05 0A    1: 0F 14 19    2: 00 00 00    3: 00 00 00\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  note:      the file breaks off inside its header; the rest reads as "
                         "zero bytes\n"),
            std::string::npos)
      << run.out;
  // The counterpart: the same file in full gets no note.
  EXPECT_EQ(Convert({"--info", Put("whole.pi", whole)}).out.find("note:"), std::string::npos);
}

TEST_F(ConvertTest, CommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string errStart;
  };
  // Mistakes in the command line give 2. The case with "--" is different: the second -f is a file
  // name there, so the command line is valid and the missing file gives 1.
  const Case cases[] = {
      {{}, 2, "rimo-convert: no input files\n"},
      {{"--bogus", "x.pi"}, 2, "rimo-convert: unknown option --bogus\n"},
      {{"-j", "0", "x.pi"}, 2, "rimo-convert: -j needs a number from 1 to 1024, not '0'\n"},
      {{"-j"}, 2, "rimo-convert: option -j needs a value\n"},
      {{"-o", "a", "-o", "b", "x.pi"}, 2, "rimo-convert: -o is given twice\n"},
      {{"-f", "--", "-f"}, 1, "rimo-convert: -f: cannot open: No such file or directory\n"},
      {{"--memory=0", "x.pi"}, 2,
       "rimo-convert: --memory needs a size such as 512M or 2G, not '0'\n"},
      {{"--memory", "12X", "x.pi"}, 2,
       "rimo-convert: --memory needs a size such as 512M or 2G, not '12X'\n"},
  };
  for (const Case& c : cases) {
    // front() must not be called on an empty vector, and the first case has no arguments.
    SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments.front());
    const ProgramRun run = Convert(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Only the beginning is compared, as the text that follows, such as the pointer to --help, is
    // not the subject here.
    EXPECT_EQ(run.err.substr(0, c.errStart.size()), c.errStart);
    EXPECT_EQ(run.out, "");
  }
  for (const char* help : {"-h", "--help"}) {
    const ProgramRun run = Convert({help});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("Usage: rimo-convert ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// Inputs that are not regular files are refused at once (a FIFO never holds the run); outputs take
// the umask's permissions, and names up to the system's limit work though their temporaries are
// longer.
TEST_F(ConvertTest, OnlyRegularFilesAreReadAndOutputsFollowTheFileRules) {
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait for good and
  // hang the test.
  ASSERT_EQ(mkfifo((folder_ / "pipe.pi").c_str(), 0600), 0);
  fs::create_directory(folder_ / "dir.pi");
  struct Case {
    std::string input;
    std::string err;
  };
  for (const Case& c : {Case{"pipe.pi", "rimo-convert: pipe.pi: is a FIFO\n"},
                        Case{"/dev/zero", "rimo-convert: /dev/zero: is a device\n"},
                        Case{"dir.pi", "rimo-convert: dir.pi: is a folder\n"}}) {
    // Each input is tried with --info and as a conversion, since both open files. The empty string
    // stands for no option and is not passed on, where it would count as a file name.
    for (const char* info : {"--info", ""}) {
      std::vector<std::string> arguments = {c.input};
      if (*info != '\0') arguments.insert(arguments.begin(), info);
      const ProgramRun run = Convert(arguments);
      EXPECT_EQ(run.exitCode, 1) << c.input << " " << info;
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }

  const Bytes pi = EncodePi({Pattern(6, 4, 2), PaletteFor(2), "", 0, 0, 0});
  // An output name held by a FIFO (as by a device: -o /dev/null) is not replaced, even with -f.
  Put("into-pipe.pi", pi);
  ASSERT_EQ(mkfifo((folder_ / "out-pipe").c_str(), 0600), 0);
  {
    const ProgramRun run = Convert({"-f", "-o", "out-pipe", "into-pipe.pi"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("into-pipe.pi: out-pipe is a FIFO, not a file to replace\n"),
              std::string::npos)
        << run.err;
    // The refusal must also leave the FIFO in place, not just report it.
    EXPECT_TRUE(fs::is_fifo(folder_ / "out-pipe"));
  }

  // The input's name has 245 + 3 = 248 bytes and the output's 249. With the 255 bytes that Linux
  // file systems commonly allow, that leaves 6 for whatever a temporary name adds.
  const std::string longName(249 - 4, 'p');  // the output: 249 bytes with ".png"
  Put(longName + ".pi", pi);
  Put("masked.pi", pi);
  // The program inherits the umask of the test process, so it is set here just for the run and put
  // back at once, before an ASSERT could leave it changed for later tests.
  const mode_t saved = umask(077);
  const ProgramRun run = Convert({longName + ".pi", "masked.pi"});
  umask(saved);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Exists(longName + ".png"));
  // A new file's usual 0666 with the mask 077 taken off leaves 0600. A temporary created with
  // narrower or wider permissions and then renamed must end up with the same.
  EXPECT_EQ(fs::status(folder_ / "masked.png").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// One memory budget for every conversion at once: a picture whose conversion needs more than the
// whole budget is refused with the figures, the others convert within it.
TEST_F(ConvertTest, TheMemoryBudgetRefusesWhatCanNeverFitAndKeepsTheRest) {
  Put("large.pi", EncodePi({Pattern(640, 400, 3), PaletteFor(3), "", 0, 0, 0}));
  Put("small.pi", EncodePi({Pattern(8, 4, 5), PaletteFor(5), "", 0, 0, 0}));
  // 512 KiB is 524288 bytes. The large picture has 640 x 400 = 256000 pixels and the small one 32,
  // so the two lie clearly on different sides of the budget.
  const ProgramRun run = Convert({"--memory=512K", "-j", "2", "large.pi", "small.pi"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("rimo-convert: large.pi: needs up to "), std::string::npos) << run.err;
  // The needed figure itself is left out of the check, because it depends on how the converter
  // estimates its memory.
  EXPECT_NE(run.err.find("KiB, more than the 512 KiB of the memory budget (--memory)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(Exists("large.png"));
  EXPECT_TRUE(Exists("small.png"));
  // The same file passes with a larger budget, so it was the budget and not the file that was
  // refused above.
  EXPECT_EQ(Convert({"--memory", "8M", "-f", "large.pi"}).exitCode, 0);
  EXPECT_TRUE(Exists("large.png"));
}

// What goes to standard output is the result: a write that fails there fails the run.
TEST_F(ConvertTest, AFailedWriteToStandardOutputFailsTheRun) {
  Put("plain.pi", EncodePi({Pattern(4, 2, 4), PaletteFor(4), "", 0, 0, 1}));
  for (const char* option : {"--help", "--info"}) {
    const ProgramRun run =
        RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", RIMO_CONVERT_BINARY, option,
                               "plain.pi"},
                   TestEnvironment(folder_ / "screen.png"), folder_.Path().string());
    EXPECT_EQ(run.exitCode, 1) << option;
    EXPECT_EQ(run.err, "rimo-convert: cannot write to standard output: No space left on device\n")
        << option;
  }
}

// The content decides the direction; the input's extension gives way to the output's when it
// names the input's format.
TEST_F(ConvertTest, OutputNamesFollowTheContent) {
  const Bytes pi = EncodePi({Pattern(6, 4, 1), PaletteFor(1), "", 0, 0, 0});
  // Made at the converter's own compression level, so that outputs can be compared as whole files
  // in both directions.
  const Bytes png = ConverterPng(IndexedFrom(Pattern(6, 4, 1), PaletteFor(1)));
  struct Case {
    std::string input;
    // Points to one of the two files above. The pointer also tells which format the input has, and
    // the check below uses it to choose the expected output.
    const Bytes* bytes;
    std::string output;
  };
  // An extension is replaced only if it fits the content, in upper or lower case. "swapped.png"
  // holds a Pi file, so its ".png" stays and another is added. ".pi" is a name without an
  // extension, and the dot in "dir.x" belongs to the folder.
  const Case cases[] = {
      {"UPPER.PI", &pi, "UPPER.png"},
      {"Mixed.Png", &png, "Mixed.pi"},
      {"noname", &pi, "noname.png"},
      {"archive.tar.pi", &pi, "archive.tar.png"},
      {".pi", &pi, ".pi.png"},
      {"picture.pi.png", &png, "picture.pi.pi"},
      {"dir.x/photo", &png, "dir.x/photo.pi"},
      {"swapped.png", &pi, "swapped.png.png"},
      {"really-png.pi", &png, "really-png.pi.pi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Put(c.input, *c.bytes);
    const ProgramRun run = Convert({c.input});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(Exists(c.output));
    EXPECT_EQ(Get(c.output), c.bytes == &pi ? png : pi);
  }
}

// On a terminal a progress line counts the files; elsewhere there is none.
// What the program shows on a terminal (standard output and error both), run in the folder.
std::string ConvertTest::OnTerminal(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment, int& status) {
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error, and the parent reads
  // what is shown through the other end.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return "";
  if (pid == 0) {
    // Unlike Convert, this adds no LANG of its own, so a test that depends on the locale has to
    // pass one.
    std::vector<std::string> env = TestEnvironment(folder_ / "screen.png", environment);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // execve takes pointers to char that are not const but does not write to the strings, so
    // casting away const is harmless here. The list has to end with a null pointer.
    std::vector<char*> argv = {const_cast<char*>(RIMO_CONVERT_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (chdir(folder_.Path().c_str()) != 0) _exit(127);
    execve(RIMO_CONVERT_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  // Reads to the end before waiting for the child. Waiting first could hang, as a program that
  // fills the terminal's buffer stops until someone reads. On Linux the read fails once the child
  // has closed its side, so an error ends the loop just as an end of file does.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  close(terminal);
  int wait = 0;
  waitpid(pid, &wait, 0);
  status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return shown;
}

TEST_F(ConvertTest, ProgressOnATerminalOnly) {
  const Bytes pi = EncodePi({Pattern(16, 4, 1), PaletteFor(1), "", 0, 0, 0});
  Put("one.pi", pi);
  Put("two.pi", pi);
  int status = -1;
  // One job makes two.pi the last file, so that the line "2/2 two.pi" is certain to be the final
  // count.
  const std::string shown = OnTerminal({"-j1", "one.pi", "two.pi"}, {}, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(shown.find("\r\x1b[K2/2 two.pi"), std::string::npos) << shown;
  // The summary starts with a return to the first column and an erase, so that nothing of the
  // progress line is left behind it.
  EXPECT_NE(shown.find("\r\x1b[Krimo-convert: 2 files converted"), std::string::npos) << shown;

  const ProgramRun piped = Convert({"-f", "one.pi", "two.pi"});
  // Through a pipe the summary is the whole error output, with no count and no erase sequence.
  EXPECT_EQ(piped.err, "rimo-convert: 2 files converted\n");
}

// The command line as getopt_long reads it: combined short options, values after "=" or in the
// next argument, options after the files, "--" ending them.
TEST_F(ConvertTest, CommandLineFollowsGetoptConventions) {
  const Bytes pi = EncodePi({Pattern(12, 6, 2), PaletteFor(2), "", 0, 0, 0});
  const auto expected = Pattern(12, 6, 2).pixels;
  fs::create_directories(folder_ / "out");
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  // "joined.png" is written twice, so both forms carry -f. A second number of jobs is accepted, as
  // --jobs=2 with -fj1 shows, while a second -o is refused. "--" lets a name that starts with a
  // dash through as a file.
  const Case cases[] = {
      {{"-fo", "joined.png", "a.pi"}, "joined.png"},
      {{"-fojoined.png", "a.pi"}, "joined.png"},
      {{"--output=long.png", "a.pi"}, "long.png"},
      {{"--output", "spaced.png", "--force", "a.pi"}, "spaced.png"},
      {{"a.pi", "-f", "-o", "after.png"}, "after.png"},
      {{"--jobs=2", "-fj1", "--output=out", "a.pi"}, "out/a.png"},
      {{"-f", "-o", "dashed.png", "--", "-a.pi"}, "dashed.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    Put("a.pi", pi);
    Put("-a.pi", pi);
    const ProgramRun run = Convert(c.arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "rimo-convert: 1 file converted\n");
    EXPECT_EQ(DecodePng(Get(c.output)).pixels, expected);
  }

  const ProgramRun version = Convert({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("rimo-convert ") + RIMO_VERSION + "\n");
  const ProgramRun help = Convert({"--help"});
  // The help has to list the four exit codes, each at the start of an indented line, as well as
  // the options.
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  130 ", "--version", "--"}) {
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  }
}

// "-" is standard input or standard output, for a single picture.
TEST_F(ConvertTest, DashIsStandardInputOrOutput) {
  const codec::Picture picture = Pattern(10, 4, 3);
  const Bytes pi = EncodePi({picture, PaletteFor(3), "", 0, 0, 0});
  Put("a.pi", pi);
  Put("b.pi", pi);

  ProgramRun run = Convert({"-o", "-", "a.pi"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The summary goes to the error output, so that standard output holds the PNG and nothing else.
  // The next line takes it as the file.
  EXPECT_EQ(run.err, "rimo-convert: 1 file converted\n");
  const Bytes png = ToBytes(run.out);
  EXPECT_EQ(DecodePng(png).pixels, picture.pixels);

  run = Convert({"-o", "piped.pi", "-"}, {}, ToText(png));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Get("piped.pi"), pi);
  run = Convert({"-o", "-", "-"}, {}, ToText(pi));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The same picture through pipes at both ends gives the same bytes as the run from a named file.
  EXPECT_EQ(ToBytes(run.out), png);
  run = Convert({"-o", "-", "-"}, {}, "neither Pi nor PNG");
  EXPECT_EQ(run.exitCode, 1);
  // Whoever reads the pipe gets no part of a picture when the input is refused.
  EXPECT_EQ(run.out, "");

  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  // Standard input has no name to derive an output from, so a folder after -o is not enough:
  // "out/" is refused like a missing -o. Each of these is a mistake in the command line and gives
  // 2.
  const Case refused[] = {
      {{"-"}, "rimo-convert: standard input (-) needs -o FILE or -o -\n"},
      {{"-o", "out/", "-"}, "rimo-convert: standard input (-) needs -o FILE or -o -\n"},
      {{"-o", "x.png", "a.pi", "-"}, "rimo-convert: standard input (-) can only be the one input\n"},
      {{"-o", "-", "a.pi", "b.pi"}, "rimo-convert: only one input can go to standard output (-o -)\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.arguments.back());
    // A valid picture is waiting on standard input each time, so the refusal comes from the
    // arguments and not from an empty input.
    run = Convert(c.arguments, {}, ToText(pi));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, c.err + "Try 'rimo-convert --help' for more.\n");
    EXPECT_EQ(run.out, "");
  }
}

// Names with control bytes through every printer: --info's name line and error line, a failed
// file's line and the progress line. A terminal sees none of their control bytes, in a UTF-8
// locale or an 8-bit one; a pipe gets the bytes unchanged.
TEST_F(ConvertTest, NamesReachATerminalWithoutTheirControlBytes) {
  const Bytes pi = EncodePi({Pattern(16, 4, 1), PaletteFor(1), "", 0, 0, 0});
  const std::string clipboard = "a\x1b]52;c;eA==\x07.pi";
  const std::string clear = "b\x1b[2J\x1b[31m.pi";
  // U+009B, the one-character form of ESC [, in its two UTF-8 bytes. The literal is split because
  // a hex escape takes in every hex digit that follows, and the 1 would become part of it. The
  // next name has the same byte alone, as an 8-bit locale writes it.
  const std::string utf8C1 = "c\xc2\x9b" "1m.pi";
  const std::string eightBitC1 = "d\x9b" "2J.pi";
  Put(clipboard, pi);
  // Not a picture, so that this name comes up in the error lines; the other three files are valid
  // and reach the name line or the progress line.
  Put(clear, Bytes{'n', 'o'});
  Put(utf8C1, pi);
  Put(eightBitC1, pi);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string locale;
    std::vector<std::string> shownAs;  // on the terminal
  };
  // Each control character is shown as one question mark, and the printable rest of the sequence
  // stays. The two bytes of the UTF-8 form count as one character: "c?1m.pi", with a single mark.
  const Case cases[] = {
      {"--info's name line", {"--info", clipboard}, "LANG=C.UTF-8", {"a?]52;c;eA==?.pi"}},
      {"--info's error line", {"--info", clear}, "LANG=C.UTF-8",
       {"rimo-convert: b?[2J?[31m.pi: "}},
      {"--info on a missing file", {"--info", "e\x1b[2J.pi"}, "LANG=C.UTF-8",
       {"rimo-convert: e?[2J.pi: "}},
      {"a failed file's line", {"-j1", "-f", clear}, "LANG=C.UTF-8",
       {"rimo-convert: b?[2J?[31m.pi: not a Pi or PNG file"}},
      {"the progress line and UTF-8 C1", {"-j1", "-f", utf8C1}, "LANG=C.UTF-8", {"1/1 c?1m.pi"}},
      {"a lone 8-bit CSI under UTF-8", {"--info", eightBitC1}, "LANG=C.UTF-8", {"d?2J.pi"}},
      {"8-bit C1 under an 8-bit locale", {"-j1", "-f", eightBitC1}, "LANG=en_US.ISO-8859-1",
       {"1/1 d?2J.pi"}},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string shown = OnTerminal(c.arguments, {c.locale}, status);
    for (const std::string& form : c.shownAs)
      EXPECT_NE(shown.find(form), std::string::npos) << c.what << ": " << shown;
    // The progress line's own "\r ESC [K" aside, nothing but text and line ends.
    for (std::size_t at; (at = shown.find("\x1b[K")) != std::string::npos;) shown.erase(at, 3);
    for (char b : shown) {
      // char may be signed, in which case 0x9B would be negative and pass for a byte below 0x20.
      // Return and line feed are allowed because a terminal turns each line end into the two of
      // them.
      const auto u = static_cast<unsigned char>(b);
      EXPECT_TRUE(u >= 0x20 ? u != 0x7F && u != 0x9B : u == '\r' || u == '\n')
          << c.what << ": byte " << int(u) << " in " << shown;
    }
  }
  // Through pipes the names stay as they are.
  EXPECT_EQ(Convert({"--info", clipboard}).out.substr(0, clipboard.size() + 1), clipboard + "\n");
  const ProgramRun failed = Convert({"-f", clear});
  EXPECT_NE(failed.err.find("rimo-convert: " + clear + ": not a Pi or PNG file"),
            std::string::npos)
      << failed.err;
}

}  // namespace
}  // namespace rimo::test

#endif  // RIMO_CONVERT_BINARY
