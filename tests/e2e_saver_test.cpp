// The built program saving the emulated screen: the console report, exit codes, the Pi file's
// header and its pixels decoded back, the palette from a ".rgb" file or the palette registers, and
// the failures that must leave the disk as it was.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/pi/pi_decoder.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/screen_file.h"
#include "tests/support/run_program.h"
#include "tests/support/shift_jis.h"

namespace rimo::test {
namespace {

// Console texts of the saver.
const std::string kRange = ToShiftJis("  範囲  :(");
const std::string kNoComment = ToShiftJis("コメント無し\r\n");
// The console shows this prefix, the comment text and then a line end of its own; kNoComment
// replaces the whole line when there is no comment.
const std::string kComment = ToShiftJis("コメント:");
// A prefix like kComment: the ".rgb" file's name and a line end follow it. kHardware is the
// complete line for a save that takes the palette registers, so comparing the output also tells
// which source was used.
const std::string kPalette = ToShiftJis("パレット:");
const std::string kHardware = ToShiftJis("パレット:ハードパレット\r\n");

// Both corners are inclusive, so 0,0,639,399 stands for 640 x 400. The numbers go out in the order
// given; the refused rectangles rely on that, because the saver reports swapped corners as they
// were typed.
std::string RangeLine(int x1, int y1, int x2, int y2) {
  return kRange + std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," +
         std::to_string(y2) + ")\r\n";
}

// A picture that differs in every row and column, in all sixteen colours.
std::uint8_t ScreenColour(int x, int y) {
  // The product term steps every 5 columns and every 3 rows, so the pattern is not a plain
  // diagonal repeat. At x = 10, y = 6 the sum is 70 + 18 + 2 * 2 = 92, and 92 & 15 gives colour
  // 12.
  return static_cast<std::uint8_t>((x * 7 + y * 3 + (x / 5) * (y / 3)) & 15);
}

// The components have low bits set on purpose of the checks: entry 15 is 241, 120, 175. A palette
// read straight from the registers keeps them, while one that passed through a ".rgb" file comes
// back with the low four bits cleared. All results stay within 0 to 255, so the casts lose
// nothing.
platform::Palette ScreenPalette() {
  platform::Palette palette;
  for (int i = 0; i < 16; ++i) {
    palette[3 * i] = static_cast<std::uint8_t>(i * 16 + 1);
    palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i * 9);
    palette[3 * i + 2] = static_cast<std::uint8_t>(i * 5 + 100);
  }
  return palette;
}

// What ReadHeader found in a saved file. An empty position means the header stored none, which is
// different from a stored 0,0; palette stays empty when the mode byte says the file carries no
// palette, and otherwise holds 48 bytes.
struct PiHeader {
  std::string comment;
  std::uint8_t mode = 0;
  std::uint8_t aspect[2] = {0, 0};
  std::uint8_t planes = 0;
  std::string machine;
  std::optional<std::pair<int, int>> position;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> palette;
};

// The header fields in the order the file holds them; nothing when the bytes run out.
std::optional<PiHeader> ReadHeader(const std::string& bytes) {
  std::size_t at = 0;
  // Reads through this lambda are bounds-checked, so a cut-off file makes it return false and
  // ReadHeader return nothing instead of running past the end.
  auto byte = [&](std::uint8_t& out) {
    if (at >= bytes.size()) return false;
    out = static_cast<std::uint8_t>(bytes[at++]);
    return true;
  };
  // Words are stored high byte first: the bytes 2 and 128 give 2 * 256 + 128 = 640.
  auto word = [&](int& out) {
    std::uint8_t high, low;
    if (!byte(high) || !byte(low)) return false;
    out = high * 256 + low;
    return true;
  };
  if (bytes.rfind("Pi", 0) != 0) return std::nullopt;
  at = 2;
  PiHeader h;
  // The comment ends at the first 1Ah. Bytes between that and the next zero byte are skipped, and
  // the fixed fields start right after the zero.
  const std::size_t end = bytes.find('\x1a', at);
  if (end == std::string::npos) return std::nullopt;
  h.comment = bytes.substr(at, end - at);
  at = bytes.find('\0', end);
  if (at == std::string::npos) return std::nullopt;
  ++at;
  int extension = 0;
  if (!byte(h.mode) || !byte(h.aspect[0]) || !byte(h.aspect[1]) || !byte(h.planes)) return {};
  if (at + 4 > bytes.size()) return std::nullopt;
  h.machine = bytes.substr(at, 4);
  at += 4;
  if (!word(extension)) return std::nullopt;
  // A position takes 5 bytes of the extension: the marker 1, then x and y as words. A shorter
  // extension, or one with another first byte, is skipped whole. If the file ends exactly here,
  // bytes[at] is the string's terminating zero, so the test is simply false.
  if (extension >= 5 && bytes[at] == 1) {
    int x = 0, y = 0;
    ++at;
    if (!word(x) || !word(y)) return std::nullopt;
    h.position = {x, y};
    // The 5 bytes already read are taken off, so width and height are found even when the
    // extension holds more than the position. A length that points past the end is caught by the
    // next word().
    at += extension - 5;
  } else {
    at += extension;
  }
  if (!word(h.width) || !word(h.height)) return std::nullopt;
  // The top bit of the mode means that no palette follows. Otherwise there are 16 entries of 3
  // bytes.
  if (!(h.mode & 0x80)) {
    for (int i = 0; i < 48; ++i) {
      std::uint8_t b;
      if (!byte(b)) return std::nullopt;
      h.palette.push_back(b);
    }
  }
  return h;
}

std::vector<std::uint8_t> PaletteBytes(const platform::Palette& palette) {
  return std::vector<std::uint8_t>(palette.begin(), palette.end());
}

// Gives the tests a fresh folder with a known screen file in it. Run starts the built program on
// that screen, ReadHeader and Decode take the saved file apart, and ExpectScreenPixels compares
// the result with the formula that painted the screen.
class SaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine machine;
    for (int y = 0; y < platform::kScreenHeight; ++y) {
      for (int x = 0; x < platform::kScreenWidth; ++x) machine.SetPixel(x, y, ScreenColour(x, y));
    }
    machine.SetPaletteRegisters(ScreenPalette());
    std::string error;
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a missing
    // screen.
    ASSERT_EQ(platform::SaveScreen(screen_, machine, error), platform::ScreenSave::kSaved) << error;
    // Kept from before the program first runs, so a test can show that a save left the screen file
    // byte for byte alone.
    screenBytes_ = ReadWholeFile(screen_);
  }

  ProgramRun Run(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}) {
    // The program runs in the temporary folder, so a relative name such as "out" ends up there and
    // can be found through folder_.
    return RunProgram(RIMO_BINARY, arguments, TestEnvironment(screen_, environment),
                      folder_.Path().string());
  }

  // The Pi file decoded back into a picture.
  codec::Picture Decode(const std::string& name) {
    platform::DosOptions options;
    // The decoder gets a fixed environment, so settings on the machine that runs the tests cannot
    // change how the file is read back.
    options.useProcessEnvironment = false;
    options.environment = {"HOME=/nonexistent"};
    options.rendering = platform::ConsoleRendering::kRaw;
    platform::Dos dos(options);
    codec::WorkArea area;
    codec::DecodeContext context;
    codec::Picture picture;
    codec::PictureSink sink(picture);
    const std::int16_t status =
        codec::PiDecode(context, dos, folder_ / name, area, area.Paragraphs(), -1, -1, 100,
                        codec::optSetPalette | codec::optScreenSetup, sink);
    // The ASSERT macros need a function returning void, so a failed decode is only recorded here
    // and the picture is returned anyway. Callers check its size before they trust the pixels.
    EXPECT_EQ(status, 0);
    return picture;
  }

  // Every pixel of the picture against the screen from (x1, y1); rows from 400 on repeat the rows
  // 400 above them, columns from 640 on are colour 0.
  void ExpectScreenPixels(const codec::Picture& picture, int x1, int y1) {
    // Counts every mismatch but reports only the first five, as a wholly wrong 640 x 400 picture
    // would otherwise print 256000 messages. The final check gives the total.
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        // For "/sx" column 640 lies off the screen and must be 0; for "/sy" row 400 wraps to row 0
        // and row 799 to row 399.
        const int sx = x1 + x;
        const int sy = (y1 + y) % platform::kScreenHeight;
        const std::uint8_t expected = sx < platform::kScreenWidth ? ScreenColour(sx, sy) : 0;
        if (picture.pixels[static_cast<std::size_t>(y) * picture.width + x] != expected &&
            ++wrong <= 5) {
          ADD_FAILURE() << "pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(folder_ / name); }

  // Must stay declared before screen_, whose initialiser uses it; members are initialised in the
  // order of declaration.
  TempFolder folder_;
  std::string screen_ = folder_ / "state/screen.png";
  std::string screenBytes_;
};

TEST_F(SaverTest, SavesTheScreenInEachShape) {
  struct Shape {
    std::vector<std::string> arguments;
    int x1, y1, x2, y2;
    std::uint8_t aspect0, aspect1;
  };
  // Covers the full screen, double width, double height, a free rectangle, the 2:1 aspect bytes,
  // and a last case with the name first, a "-S" option and a ".mag" ending. All of them must write
  // out.pi.
  const Shape shapes[] = {
      {{"/s", "out"}, 0, 0, 639, 399, 0, 0},
      {{"/sx", "out"}, 0, 0, 1279, 399, 0, 0},
      {{"/sy", "out"}, 0, 0, 639, 799, 0, 0},
      {{"/s10,20,109,119", "out"}, 10, 20, 109, 119, 0, 0},
      {{"/s", "/2", "out"}, 0, 0, 639, 399, 2, 1},
      {{"out.mag", "-S3,4,9,5"}, 3, 4, 9, 5, 0, 0},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.arguments.front());
    // Without this, a run that wrote nothing could pass on the file of the shape before it.
    std::filesystem::remove(folder_ / "out.pi");
    const ProgramRun run = Run(shape.arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, RangeLine(shape.x1, shape.y1, shape.x2, shape.y2) + kNoComment + kHardware);

    const auto header = ReadHeader(ReadWholeFile(folder_ / "out.pi"));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->comment, "");
    EXPECT_EQ(header->mode, 0);
    EXPECT_EQ(header->aspect[0], shape.aspect0);
    EXPECT_EQ(header->aspect[1], shape.aspect1);
    EXPECT_EQ(header->planes, 4);
    EXPECT_EQ(header->width, shape.x2 - shape.x1 + 1);
    EXPECT_EQ(header->height, shape.y2 - shape.y1 + 1);
    // The header stores a position only when the rectangle starts away from 0,0. In the other case
    // the comparison also fails if the position is missing, since an empty optional never equals a
    // pair.
    if (shape.x1 == 0 && shape.y1 == 0) {
      EXPECT_FALSE(header->position.has_value());
    } else {
      EXPECT_EQ(header->position, std::make_pair(shape.x1, shape.y1));
    }
    EXPECT_EQ(header->palette, PaletteBytes(ScreenPalette()));

    const codec::Picture picture = Decode("out.pi");
    ASSERT_EQ(picture.width, header->width);
    ASSERT_EQ(picture.height, header->height);
    ExpectScreenPixels(picture, shape.x1, shape.y1);
    EXPECT_EQ(ReadWholeFile(screen_), screenBytes_) << "the saver changed the screen file";
  }
}

TEST_F(SaverTest, CommentsFromUserAndFromTheCommandLine) {
  const ProgramRun fromUser = Run({"/s", "out"}, {"USER=guest"});
  // There are two line ends because the comment made from USER contains one itself, as the header
  // check below shows, and the console line adds another.
  EXPECT_EQ(fromUser.out, RangeLine(0, 0, 639, 399) + kComment + "User:guest\r\n\r\n" + kHardware);
  auto header = ReadHeader(ReadWholeFile(folder_ / "out.pi"));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->comment, "User:guest\r\n");

  // A comment on the command line wins over USER. Its single quotes mark it as a comment and
  // appear neither in the report nor in the header, and no line end is added to what is stored.
  const ProgramRun given = Run({"/s", "'holiday 1989'", "out"}, {"USER=guest"});
  EXPECT_EQ(given.out, RangeLine(0, 0, 639, 399) + kComment + "holiday 1989\r\n" + kHardware);
  header = ReadHeader(ReadWholeFile(folder_ / "out.pi"));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->comment, "holiday 1989");
}

// The comment is stored in Shift-JIS under a UTF-8 locale and under the C locale, which names no
// codeset; a Shift-JIS locale's bytes are stored as they are.
TEST_F(SaverTest, CommentsAreStoredInShiftJis) {
  struct Case {
    std::vector<std::string> environment;
    std::string argument, stored;
  };
  // The last stored byte, 5Eh, is also the ASCII "^": the second byte of a Shift-JIS character can
  // fall in the ASCII range, so the text must be handled by character and not by byte.
  const Case cases[] = {
      {{"LANG=C.UTF-8"}, "'写真'", "\x8e\xca\x90\x5e"},
      {{"LANG=C"}, "'写真'", "\x8e\xca\x90\x5e"},
      {{"LANG=", "LC_ALL=POSIX"}, "'写真'", "\x8e\xca\x90\x5e"},
      {{"LANG=ja_JP.SJIS"}, "'\x8e\xca\x90\x5e'", "\x8e\xca\x90\x5e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.back());
    const ProgramRun run = Run({"/s", "out", c.argument}, c.environment);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, RangeLine(0, 0, 639, 399) + kComment + c.stored + "\r\n" + kHardware);
    const auto header = ReadHeader(ReadWholeFile(folder_ / "out.pi"));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->comment, c.stored);
  }
}

TEST_F(SaverTest, PaletteFromTheRgbFile) {
  std::string rgb;
  for (int i = 0; i < 48; ++i) rgb += static_cast<char>(i % 16);
  rgb[47] = 17;  // above 15: only the low four bits survive the move to the high ones
  WriteWholeFile(folder_ / "out.rgb", rgb);
  const ProgramRun run = Run({"/s", "out"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, RangeLine(0, 0, 639, 399) + kNoComment + kPalette + "out.rgb\r\n");
  const auto header = ReadHeader(ReadWholeFile(folder_ / "out.pi"));
  ASSERT_TRUE(header.has_value());
  ASSERT_EQ(header->palette.size(), 48u);
  // Each file byte is a level of 0 to 15 that lands in the high four bits, so 15 becomes 240. The
  // last byte is left to its own check: 17 & 15 is 1, which gives 16.
  for (int i = 0; i < 47; ++i) EXPECT_EQ(header->palette[i], (i % 16) * 16) << i;
  EXPECT_EQ(header->palette[15], 240);
  EXPECT_EQ(header->palette[47], 16);
}

// The viewer's /r writes the ".rgb" file that a later save of the same name reads, whatever the
// case of the name typed, however long the name and its folder, and whatever dots the folders
// hold.
TEST_F(SaverTest, TheViewersRgbFileGivesThePalette) {
  struct Case {
    std::string saved, typed, rgb;
  };
  // The folder part is 133 characters long with a dot in its first folder, which must not be taken
  // for the start of the file's extension.
  const std::string deep = std::string(70, 'f') + ".d/" + std::string(60, 'g');
  std::filesystem::create_directories(folder_ / deep);
  const Case cases[] = {
      {"GIRL", "girl", "girl.rgb"},
      {std::string(40, 'n'), std::string(40, 'n'), std::string(40, 'n') + ".rgb"},
      {deep + "/x", deep + "/X.mag", deep + "/X.rgb"},
  };
  std::vector<std::uint8_t> levels;
  // The levels that survive the trip through the ".rgb" file: 241 becomes 240 and 120 becomes 112.
  for (std::uint8_t component : PaletteBytes(ScreenPalette())) levels.push_back(component & 0xF0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rgb);
    // The order matters: the first save makes the picture, /r then shows it and writes its
    // palette, and only the second save finds a ".rgb" file to read.
    ASSERT_EQ(Run({"/s", c.saved}).exitCode, 0);
    const ProgramRun view = Run({"/r", c.typed});
    ASSERT_EQ(view.exitCode, 0);
    const ProgramRun run = Run({"/s", c.typed});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, RangeLine(0, 0, 639, 399) + kNoComment + kPalette + c.rgb + "\r\n");
    // The save replaced the file of the first save, under that file's name.
    const std::string saved = c.saved + ".pi";
    // Looks under the name first saved, not the one typed later: after "girl" the palette has to
    // be in GIRL.pi, while the ".rgb" file follows the typed spelling.
    const auto header = ReadHeader(ReadWholeFile(folder_ / saved));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->palette, levels);
    std::filesystem::remove(folder_ / c.rgb);
  }
}

TEST_F(SaverTest, ALongNameFindsItsWholeRgbName) {
  const std::string name = "abcdefghijklmnopq";  // its ".rgb" name is 21 bytes
  // Every byte is 15, so the saved palette is 240 throughout, which the screen's own palette is
  // not. If the name were cut short the file would not be found and the hardware line would appear
  // instead.
  WriteWholeFile(folder_ / (name + ".rgb"), std::string(48, '\x0f'));
  const ProgramRun run = Run({"/s", name});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, RangeLine(0, 0, 639, 399) + kNoComment + kPalette + name + ".rgb\r\n");
  const auto header = ReadHeader(ReadWholeFile(folder_ / (name + ".pi")));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->palette, std::vector<std::uint8_t>(48, 0xF0));
}

TEST_F(SaverTest, AShortRgbFileIsFatalBeforeAnythingIsSaved) {
  // One byte short of the 48 that a palette needs.
  WriteWholeFile(folder_ / "out.rgb", std::string(47, '\x01'));
  const ProgramRun run = Run({"/s", "out"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 100);
  const std::string before = RangeLine(0, 0, 639, 399) + kNoComment;
  ASSERT_EQ(run.out.substr(0, before.size()), before);
  // The error takes the place of the palette line. Only its beginning, its line end and its being
  // a single line are checked; the text after "at" is left open.
  const std::string rest = run.out.substr(before.size());
  EXPECT_EQ(rest.rfind("Runtime error 100 at ", 0), 0u) << rest;
  EXPECT_EQ(rest.substr(rest.size() - 2), "\r\n");
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1);
  EXPECT_FALSE(Exists("out.pi"));
}

TEST_F(SaverTest, AMissingFolderGivesSaveErrorAfterTheLetterA) {
  const ProgramRun run = Run({"/s", "missing/out"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 1);
  // The failure comes after the palette line, and the "a" in front sets it apart from a refused
  // rectangle, which prints "save error" alone.
  EXPECT_EQ(run.out, RangeLine(0, 0, 639, 399) + kNoComment + kHardware + "asave error\r\n");
  EXPECT_FALSE(Exists("missing"));
}

TEST_F(SaverTest, RefusedRectanglesSaveNothing) {
  struct Refused {
    const char* option;
    int x1, y1, x2, y2;
  };
  // Width and height are the corner difference plus one, so 5 to 5 is width 1. The widest save
  // accepted by these tests is 1280, from "/sx"; one column more is refused.
  const Refused cases[] = {
      {"/s100,100,10,10", 100, 100, 10, 10},  // swapped corners
      {"/s5,0,5,399", 5, 0, 5, 399},          // width 1
      {"/s0,0,1280,399", 0, 0, 1280, 399},    // width 1281
      {"/s0,10,639,9", 0, 10, 639, 9},        // height 0
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.option);
    const ProgramRun run = Run({c.option, "new"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, RangeLine(c.x1, c.y1, c.x2, c.y2) + kNoComment + kHardware +
                           "save error\r\n");
    EXPECT_FALSE(Exists("new.pi"));
  }
}

TEST_F(SaverTest, AnExistingFileSurvivesAFailedSave) {
  ASSERT_EQ(Run({"/s", "keep"}).exitCode, 0);
  const std::string before = ReadWholeFile(folder_ / "keep.pi");
  ASSERT_FALSE(before.empty());
  // Uses a rectangle that is refused, so the save fails while keep.pi is already there under the
  // target name.
  const ProgramRun run = Run({"/s100,100,10,10", "keep"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("save error\r\n"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(folder_ / "keep.pi"), before);
}

TEST_F(SaverTest, ADamagedScreenFileIsSavedBlackAndLeftAlone) {
  const std::string damaged = "not a picture at all";
  WriteWholeFile(screen_, damaged);
  const ProgramRun run = Run({"/s", "out"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  // The damage costs one line on standard error but not the save, which still ends with 0.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(ReadWholeFile(screen_), damaged);
  const codec::Picture picture = Decode("out.pi");
  ASSERT_EQ(picture.pixels.size(), 640u * 400u);
  EXPECT_EQ(std::count(picture.pixels.begin(), picture.pixels.end(), 0), 640 * 400);
}

TEST_F(SaverTest, AbsolutePathsAreFileNames) {
  const std::string folder = std::string(100, 'a') + ".b";
  std::filesystem::create_directory(folder_ / folder);
  // An absolute path starts with the same "/" as an option and must still be read as a name. The
  // folder's ".b" must not be mistaken for the file's extension.
  const ProgramRun run = Run({"/s", folder_ / (folder + "/abs")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Exists(folder + "/abs.pi"));
}

}  // namespace
}  // namespace rimo::test

namespace rimo::test {
namespace {

// A break at any moment of a save: either the run ends with 255 (or dies before it starts) and
// there is no file, or the save completed and the run ends as it would have without the break.
// Never a temporary left behind.
TEST_F(SaverTest, ABreakEitherDropsTheSaveOrLetsItCount) {
  // An undisturbed save of the same screen, the reference for every run below that ends with 0.
  ASSERT_EQ(Run({"/s", "whole"}).exitCode, 0);
  const std::string whole = ReadWholeFile(folder_ / "whole.pi");
  ASSERT_FALSE(whole.empty());
  std::set<int> codes;
  // Sixteen delays from 0 to 45 ms in steps of 3 ms, to land the signal before, during and after
  // the save. The delay reaches sleep as seconds, so 3000 becomes "0.003000".
  for (int delayUs = 0; delayUs < 48000; delayUs += 3000) {
    // Clears the result of the round before, so a file found afterwards belongs to this run.
    std::filesystem::remove(folder_ / "out.pi");
    const std::string delay = std::to_string(delayUs / 1e6);
    // The shell starts the saver, waits, sends SIGTERM and prints the saver's exit status.
    const ProgramRun run = RunProgram(
        "/bin/sh",
        {"-c", "\"$0\" /s out >/dev/null 2>&1 & p=$!; sleep \"$1\"; kill -TERM $p 2>/dev/null; "
               "wait $p; echo $?",
         RIMO_BINARY, delay},
        TestEnvironment(screen_), folder_.Path().string());
    // The shell's wait still delivers the saver's status if it ended before the signal was sent. A
    // process killed by a signal is reported as 128 plus its number, here 128 + 15 = 143.
    const int code = std::atoi(run.out.c_str());
    codes.insert(code);
    SCOPED_TRACE("break after " + delay + " s, exit " + std::to_string(code));
    // 143: the signal came before the program had taken it over, and killed it.
    ASSERT_TRUE(code == 0 || code == 255 || code == 128 + 15);
    if (code == 0) {
      EXPECT_EQ(ReadWholeFile(folder_ / "out.pi"), whole);
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder_ / "out.pi"));
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  }
  // Printed and not checked, because which of the outcomes the delays hit depends on the speed of
  // the machine.
  std::printf("exit codes seen:");
  for (int code : codes) std::printf(" %d", code);
  std::printf("\n");
}

}  // namespace
}  // namespace rimo::test
