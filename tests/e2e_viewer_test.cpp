// The built program viewing Pi files headless, driven by a key script: the console bytes, the
// exit code, the ".rgb" and copied files, and the screen it leaves behind, for each scenario of
// the viewer (previous image, documents, copies, Esc, pauses, scrolling, bad files).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/pi/pi_encoder.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/screen_file.h"
#include "tests/support/run_program.h"
#include "tests/support/shift_jis.h"
#include "tests/support/viewer_console.h"
#include "tools/pictures/pictures.h"

namespace rimo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Palette = std::array<std::uint8_t, 48>;

struct PiFile {
  codec::Picture picture;
  Palette palette{};
  std::string bytes;
};

// What the screen file shows after a run.
struct Screen {
  platform::Machine machine;
  bool loaded = false;
};

class ViewerTest : public ::testing::Test {
 protected:
  ViewerTest() {
    platform::DosOptions options;
    options.useProcessEnvironment = false;
    options.rendering = platform::ConsoleRendering::kRaw;
    dos_ = std::make_unique<platform::Dos>(options);
  }

  std::string PathOf(const std::string& name) const { return folder_ / name; }

  // A Pi file of a picture that differs in every row and column.
  PiFile MakePi(const std::string& name, std::uint16_t width, std::uint16_t height,
                std::uint32_t seed, const std::string& comment = "", std::int16_t x = 0,
                std::int16_t y = 0) {
    PiFile file;
    file.picture = pictures::Runs(width, height, seed).picture;
    file.palette = pictures::ScenePalette();
    file.palette[3 * 15] = static_cast<std::uint8_t>(seed * 16 + 15);  // each file its own
    codec::PictureSource source(file.picture);
    codec::WorkArea area;
    const std::uint16_t status =
        codec::PiEncode(*dos_, PathOf(name), area, area.Paragraphs(), x, y, width, height, 0,
                        file.palette.data(), comment, source);
    EXPECT_EQ(status, 0) << name;
    file.bytes = ReadWholeFile(PathOf(name));
    return file;
  }

  void Write(const std::string& name, const std::string& bytes) const {
    fs::create_directories(fs::path(PathOf(name)).parent_path());
    WriteWholeFile(PathOf(name), bytes);
  }
  std::string Read(const std::string& name) const { return ReadWholeFile(PathOf(name)); }

  ProgramRun View(const std::vector<std::string>& arguments, const std::string& keys = "",
                  const std::string& input = "") {
    return RunProgram(RIMO_BINARY, arguments, TestEnvironment(screen_, {"RIMO_KEYS=" + keys}),
                      folder_.Path().string(), input);
  }

  // The screen file loaded into a machine; false when it is missing or cannot be read.
  bool LoadScreenFile(platform::Machine& machine) const {
    std::string error;
    return platform::LoadScreen(screen_, machine, error) == platform::ScreenLoad::kLoaded;
  }

  TempFolder folder_;
  std::string screen_ = folder_ / "state/screen.png";
  std::unique_ptr<platform::Dos> dos_;
};

// The screen shows the picture's part from (left, top) at the screen position (x, y), as far as
// both reach.
void ExpectShows(const platform::Machine& machine, const codec::Picture& picture, int left,
                 int top, int x = 0, int y = 0) {
  int wrong = 0;
  for (int row = y; row < platform::kScreenHeight; ++row) {
    const int sourceRow = top + row - y;
    if (sourceRow >= picture.height) break;
    for (int column = x; column < platform::kScreenWidth; ++column) {
      const int sourceColumn = left + column - x;
      if (sourceColumn >= picture.width) break;
      const std::uint8_t expected =
          picture.pixels[static_cast<std::size_t>(sourceRow) * picture.width + sourceColumn];
      if (machine.Pixel(column, row) != expected && ++wrong <= 5) {
        ADD_FAILURE() << "screen (" << column << ", " << row << ") shows "
                      << int{machine.Pixel(column, row)} << ", the picture's (" << sourceColumn
                      << ", " << sourceRow << ") is " << int{expected};
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The palette registers hold the file's palette at this brightness.
void ExpectPalette(const platform::Machine& machine, const Palette& palette, int percent) {
  const auto scaled = [&](int i) {
    return static_cast<std::uint8_t>(std::min(palette[i] * percent / 100, 255));
  };
  for (int n = 0; n < 16; ++n) {
    const platform::Rgb expected{scaled(3 * n), scaled(3 * n + 1), scaled(3 * n + 2)};
    EXPECT_EQ(machine.PaletteEntry(n), expected) << "entry " << n << " at " << percent;
  }
}

// ---------------------------------------------------------------------------------------------
// Scenarios told by their console bytes.

struct Scenario {
  const char* title;
  std::vector<std::string> arguments;
  std::string keys;
  std::string input;
  std::string out;
  int exitCode = 0;
};

class ConsoleScenarios : public ViewerTest {
 protected:
  void SetUp() override {
    MakePi("A.PI", 64, 32, 1, "ca");
    MakePi("B.PI", 64, 32, 2, "cb");
    Write("A.doc", "about A\r\n");
  }
};

TEST_F(ConsoleScenarios, KeysAndOptions) {
  const std::string a = Found("A.PI") + "ca" + kEnd, b = Found("B.PI") + "cb" + kEnd;
  const std::string docA = kClearDocument + "about A\r\n";
  const Scenario scenarios[] = {
      {"every file once, no key", {"*.pi"}, "", "", kOn + a + b + kOff},
      {"a name without wildcards", {"b"}, "", "", kOn + b + kOff},
      {"a pattern matching nothing", {"none"}, "", "", kOn + kOff, 1},
      {"nothing matching with /k", {"/k", "none"}, "", "", kOn + kOff, 1},
      {"Esc held from the start shows nothing", {"*.pi"}, "hold:esc", "", kOn + kOff},
      // /k waits after each image; Esc is held when x ends A's wait, so B is never shown.
      {"Esc held between images", {"/k", "*.pi"}, "wait:10,hold:esc,x", "",
       kOn + a + kClear + kOff},
      // Esc pressed and released during A's pause is a key like any other: its character opens
      // B's key wait, and B is shown.
      {"Esc pressed and released during an image", {"/w1", "*.pi"}, "wait:1,esc,wait:10,x", "",
       kOn + a + b + kClear + kOff},
      // A typed Esc is never seen held: as the first token it is a key pressed during A's
      // decode (A waits, x ends the wait, B follows); typed while images are shown, every image
      // is still shown.
      {"Esc typed before the first image", {"*.pi"}, "esc,wait:5,x", "",
       kOn + a + kClear + b + kOff},
      {"Esc typed while the images are shown", {"*.pi"}, "wait:5 esc", "", kOn + a + b + kOff},
      // B on the first image: no previous image, the turn ends at once without its key wait.
      {"B on the first image", {"/k", "*.pi"}, "B,wait:20,x", "", kOn + a + b + kClear + kOff},
      // B read after B.PI's decode: A comes back (printing its comment), waits, and B.PI is
      // shown again.
      {"B while the second image decodes", {"*.pi"}, "wait:1,B,wait:10,x", "",
       kOn + a + b + "ca" + kClear + "cb" + kEnd + kOff},
      // B in the wait of the previous image shows it once more.
      {"B on the previous image", {"*.pi"}, "wait:1,B,wait:10,b,wait:10,x", "",
       kOn + a + b + "ca" + kClear + "ca" + kClear + "cb" + kEnd + kOff},
      // D in the wait shows the document, /d shows it again.
      {"D twice with /d", {"/d", "a"}, "D,d,x,y", "", kOn + a + kClear + docA + docA + kOff},
      {"/d without a document", {"/d", "b"}, "", "", kOn + b + kOff},
      // The arrow's character is passed over: x ends A's wait and B's wait is never ended.
      {"an arrow key does not end the wait", {"/k", "*.pi"}, "wait:5,right,wait:5,x", "",
       kOn + a + kClear + b + kClear, 255},
      // The wait with nothing more in the script: the run ends like a break.
      {"a wait the script never ends", {"/k", "a"}, "", "", kOn + a + kClear, 255},
      {"C twice asks once", {"/k", "*.pi"}, "wait:10,c,wait:10,C", "out\n",
       kOn + a + kClear + kPrompt + b + kClear + kOff},
      {"an empty answer asks again", {"/k", "*.pi"}, "wait:10,c,wait:10,C", "\nout\n",
       kOn + a + kClear + kPrompt + b + kClear + kPrompt + kOff},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.title);
    fs::create_directories(PathOf("out"));
    const ProgramRun run = View(s.arguments, s.keys, s.input);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.out, s.out);
    EXPECT_EQ(run.exitCode, s.exitCode);
  }
}

// Pictures shown one after another never add up to the end of an idle run, even when each one
// draws the same pixels as the one before.
TEST_F(ViewerTest, SevenHundredPicturesAreAllShown) {
  const PiFile one = MakePi("P000.PI", 16, 8, 1);
  for (int i = 1; i < 700; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%03d.PI", i);
    Write(name, one.bytes);
  }
  const ProgramRun run = View({"*.pi"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  std::size_t shown = 0;
  for (std::size_t at = run.out.find(kClear); at != std::string::npos;
       at = run.out.find(kClear, at + 1))
    ++shown;
  EXPECT_EQ(shown, 700u);
  EXPECT_NE(run.out.find(Found("P699.PI") + kEnd + kOff), std::string::npos);
}

TEST_F(ViewerTest, BadFilesAreReportedAndTheRunGoesOn) {
  MakePi("A.PI", 16, 8, 1);
  Write("BAD.PI", "hello, not a picture");
  fs::create_directories(PathOf("DIR.PI"));
  // A header with a comment and eight planes.
  Write("EIGHT.PI", "Pic8\x1a\x00\x00\x01\x01\x08"s + std::string(64, '\0'));
  MakePi("Z.PI", 16, 8, 2);
  const ProgramRun run = View({"*.pi"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.out, kOn + Found("A.PI") + kEnd + Found("BAD.PI") + kNotPi + Found("DIR.PI") +
                         kError + Found("EIGHT.PI") + "c8" + kNot16 + Found("Z.PI") + kEnd +
                         kOff);
  EXPECT_EQ(run.exitCode, 1);  // the files that could not be shown
  EXPECT_EQ(run.err, "");
}

TEST_F(ViewerTest, RgbFilesHoldTheHighFourBits) {
  const PiFile a = MakePi("A.PI", 32, 16, 1);
  const PiFile b = MakePi("b.pi", 32, 16, 2);
  fs::create_directories(PathOf("pic"));
  const PiFile girl = MakePi("pic/GIRL.PI", 32, 16, 3);
  for (const char* pattern : {"*.pi", "pic/girl"}) {
    const ProgramRun run = View({"/r", pattern});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
  }
  EXPECT_FALSE(fs::exists(PathOf("GIRL.rgb")));
  for (const auto& [name, file] :
       {std::pair{"A.rgb", &a}, std::pair{"b.rgb", &b}, std::pair{"pic/GIRL.rgb", &girl}}) {
    SCOPED_TRACE(name);
    const std::string rgb = Read(name);
    ASSERT_EQ(rgb.size(), 48u);
    for (int i = 0; i < 48; ++i) {
      EXPECT_EQ(static_cast<std::uint8_t>(rgb[i]), file->palette[i] >> 4) << i;
      EXPECT_LE(static_cast<std::uint8_t>(rgb[i]), 15);
    }
  }
}

TEST_F(ViewerTest, AnRgbFileThatCannotBeWrittenIsFatal) {
  const PiFile a = MakePi("A.PI", 32, 16, 1);
  fs::create_directories(PathOf("A.rgb"));  // a folder in the way
  const ProgramRun run = View({"/r", "*.pi"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.out, kOn + Found("A.PI") + kEnd + "Runtime error 5 at ViewImage.CreateRgb\r\n");
  EXPECT_EQ(run.exitCode, 5);
  // The screen file is written at a fatal end too.
  platform::Machine machine;
  ASSERT_TRUE(LoadScreenFile(machine));
  ExpectShows(machine, a.picture, 0, 0);
}

TEST_F(ViewerTest, CopiesKeepTheirTimeStamps) {
  const PiFile a = MakePi("A.PI", 32, 16, 1);
  Write("A.doc", "about A\r\n");
  const std::time_t stamp = 981173106;  // 2001-02-03 04:05:06 UTC, an even second
  for (const char* name : {"A.PI", "A.doc"}) {
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, PathOf(name).c_str(), times, 0), 0);
  }
  fs::create_directories(PathOf("B:"));
  const ProgramRun run = View({"/k", "a"}, "wait:10,c", "B:\n");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Read("B:/A.PI"), a.bytes);
  EXPECT_EQ(Read("B:/A.doc"), "about A\r\n");
  for (const char* name : {"B:/A.PI", "B:/A.doc"}) {
    struct stat st {};
    ASSERT_EQ(stat(PathOf(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, stamp) << name;
  }
}

TEST_F(ViewerTest, DocumentWithBinaryBytesPassesThemRaw) {
  MakePi("A.PI", 32, 16, 1);
  const std::string document = "\x00\x01\x1b[2J\x1b]0;title\x07\xff\xfe\x81\r\n\x1b*tail"s;
  Write("A.doc", document);
  const ProgramRun run = View({"/d", "a"}, "wait:5,x");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.out, kOn + Found("A.PI") + kEnd + kClearDocument +
                         "\x00\x01\x1b[2J\x1b]0;title\x07\xff\xfe\x81\r\n\x1b*tail\r\n"s + kOff);
  EXPECT_EQ(run.exitCode, 0);
}

// A name's control bytes never act on a terminal: the viewer's name line and the saver's palette
// line show them as "?"; a pipe (raw) gets the bytes as they are.
TEST_F(ViewerTest, NamesReachATerminalWithoutTheirControlBytes) {
  const std::string hostile = "X\x1b[2J\x1b]0;t\x07";
  MakePi(hostile + ".PI", 32, 16, 1);
  Write(hostile + ".rgb", std::string(48, '\x05'));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string console;
    std::string shown;
  };
  const Case cases[] = {
      {"the viewer's name line", {"x*"}, "utf-8", "X?[2J?]0;t?.PI\t"},
      {"the viewer's name line, Shift-JIS", {"x*"}, "sjis", "X?[2J?]0;t?.PI\t"},
      {"the viewer through a pipe", {"x*"}, "raw", hostile + ".PI\t"},
      {"the saver's palette line", {"/s", hostile}, "utf-8", "X?[2J?]0;t?.rgb\r\n"},
      {"the saver through a pipe", {"/s", hostile}, "raw", hostile + ".rgb\r\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run =
        RunProgram(RIMO_BINARY, c.arguments,
                   TestEnvironment(screen_, {"RIMO_CONSOLE=" + c.console, "LANG=C.UTF-8"}),
                   folder_.Path().string());
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.what << ": " << run.out;
    if (c.console != "raw") {
      EXPECT_EQ(run.out.find("\x1b]"), std::string::npos) << c.what;
      EXPECT_EQ(run.out.find('\x07'), std::string::npos) << c.what;
    }
  }
}

// The text screen's file: the plane's 25 rows at the end of a headless run, as UTF-8.
TEST_F(ViewerTest, TheTextScreenFileHoldsThePlaneAtTheEnd) {
  MakePi("A.PI", 32, 16, 1, "ca");
  MakePi("B.PI", 32, 16, 2, "cb");
  MakePi("X\x1b[31m.PI", 32, 16, 3);
  Write("A.doc", "Hi \x93\xfa\x96\x7b\r\n\x1b[2Jstill\x1b[31m red\x1b*\r\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string keys;
    std::vector<std::string> rows;  // the first rows; the others are blank
  };
  const Case cases[] = {
      {"the last name line with its comment", {"?.pi"}, "", {"B.PI    cb"}},
      {"a document page, its own sequences inert", {"/d", "a"}, "wait:5,x",
       {"Hi \xe6\x97\xa5\xe6\x9c\xac", "still red"}},
      {"a name's control bytes shown, not acted on", {"x*"}, "", {"X?[31m.PI"}},
  };
  const std::string textScreen = PathOf("text/screen.txt");
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(
        RIMO_BINARY, c.arguments,
        TestEnvironment(screen_, {"RIMO_KEYS=" + c.keys, "RIMO_TEXT_SCREEN=" + textScreen}),
        folder_.Path().string());
    EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    std::string expected;
    for (int row = 0; row < 25; ++row)
      expected += (row < static_cast<int>(c.rows.size()) ? c.rows[row] : "") + "\n";
    EXPECT_EQ(ReadWholeFile(textScreen), expected) << c.what;
  }
  EXPECT_EQ(fs::directory_iterator(PathOf("text"))->path().filename(), "screen.txt")
      << "a temporary file was left";
}

// ---------------------------------------------------------------------------------------------
// What the screen shows afterwards.

TEST_F(ViewerTest, LargePicturesGlideToTheirLastPosition) {
  struct Case {
    std::uint16_t width, height;
    int left, top;  // the picture's part at the screen's corner after the initial scroll
  };
  const Case cases[] = {
      {640, 400, 0, 0},   {640, 800, 0, 400}, {1280, 400, 640, 0},
      {656, 400, 16, 0},  {648, 400, 0, 0},   {1280, 800, 640, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const PiFile file = MakePi("BIG.PI", c.width, c.height, c.width + c.height);
    const ProgramRun run = View({"big"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    platform::Machine machine;
    ASSERT_TRUE(LoadScreenFile(machine));
    ExpectShows(machine, file.picture, c.left, c.top);
    ExpectPalette(machine, file.palette, 100);
  }
}

TEST_F(ViewerTest, UpAndDownHeldTogetherAtTheTopMoveDown) {
  const PiFile file = MakePi("TALL.PI", 640, 800, 7);
  // Up until the view is at the top, then one pass with both held, then nothing.
  const ProgramRun run =
      View({"/k", "tall"}, "hold:up,wait:80,hold:down,wait:1,release:up,release:down,wait:5,x");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  platform::Machine machine;
  ASSERT_TRUE(LoadScreenFile(machine));
  ExpectShows(machine, file.picture, 0, 16);
}

TEST_F(ViewerTest, ArrowsScrollBackFromTheLastPosition) {
  const PiFile file = MakePi("WIDE.PI", 1280, 800, 9);
  // Three passes with left held and two with up held, then a key.
  const ProgramRun run = View({"/k", "wide"},
                              "wait:100,hold:left,wait:3,release:left,wait:2,hold:up,wait:2,"
                              "release:up,wait:5,x");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  platform::Machine machine;
  ASSERT_TRUE(LoadScreenFile(machine));
  ExpectShows(machine, file.picture, 640 - 3 * 16, 400 - 2 * 16);
}

TEST_F(ViewerTest, BrightnessOptions) {
  const PiFile file = MakePi("A.PI", 32, 16, 1);
  struct Case {
    std::vector<std::string> arguments;
    std::string keys;
    int percent;
  };
  const Case cases[] = {
      {{"a"}, "", 100},
      {{"/v50", "a"}, "", 50},
      {{"/v300", "a"}, "", 44},  // the low byte
      {{"/k30", "a"}, "wait:5,x", 30},
      {{"/k", "a"}, "wait:5,x", 50},
      {{"/d", "a"}, "wait:5,x", 40},  // dimmed under the document
  };
  Write("A.doc", "about A\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const ProgramRun run = View(c.arguments, c.keys);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    platform::Machine machine;
    ASSERT_TRUE(LoadScreenFile(machine));
    ExpectPalette(machine, file.palette, c.percent);
  }
}

TEST_F(ViewerTest, PositionAndClearFirst) {
  // An old screen full of colour 9.
  platform::Machine old;
  std::vector<std::uint8_t> nines(platform::Machine::kScreenPixels, 9);
  old.SetIndexed(nines.data());
  std::string error;
  fs::create_directories(fs::path(screen_).parent_path());
  ASSERT_EQ(platform::SaveScreen(screen_, old, error), platform::ScreenSave::kSaved) << error;

  const PiFile file = MakePi("A.PI", 40, 24, 3, "", 80, 16);
  struct Case {
    std::vector<std::string> arguments;
    int x, y;
    std::uint8_t outside;
  };
  const Case cases[] = {
      {{"a"}, 80, 16, 9},                   // the file's position; the old screen stays around it
      {{"/c", "a"}, 80, 16, 0},             // cleared first
      {{"/l8,200", "/c", "a"}, 8, 200, 0},  // the command line's position
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    ASSERT_EQ(platform::SaveScreen(screen_, old, error), platform::ScreenSave::kSaved) << error;
    const ProgramRun run = View(c.arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    platform::Machine machine;
    ASSERT_TRUE(LoadScreenFile(machine));
    ExpectShows(machine, file.picture, 0, 0, c.x, c.y);
    EXPECT_EQ(machine.Pixel(c.x - 1, c.y), c.outside);
    EXPECT_EQ(machine.Pixel(c.x + 40, c.y + 23), c.outside);
    EXPECT_EQ(machine.Pixel(c.x, c.y + 24), c.outside);
  }
}

// The pause after each image is counted in retraces of the virtual clock: a B that the script
// presses 15 frames in comes while the first image's pause of 18 retraces still runs, so the
// second image reads it after its decode; with a pause of 12 the B comes during the second
// image's own pause and is never read.
TEST_F(ViewerTest, PauseOfWaitUnits) {
  MakePi("A.PI", 16, 8, 1, "ca");
  MakePi("B.PI", 16, 8, 2, "cb");
  const std::string a = Found("A.PI") + "ca" + kEnd, b = Found("B.PI") + "cb" + kEnd;
  struct Case {
    const char* option;
    std::string out;
  };
  const Case cases[] = {
      {"/w3", kOn + a + b + "ca" + kClear + "cb" + kEnd + kOff},
      {"/w2", kOn + a + b + kOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const ProgramRun run = View({c.option, "*.pi"}, "wait:15,B,wait:60,x");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitCode, 0);
  }
}

// Through the whole program: a 200-line picture as wide as the screen fills it, a taller one
// glides down to its last doubled rows, and pictures placed lower down glide without seams; after
// the initial scroll the screen shows the view of the picture where the line output put it.
TEST_F(ViewerTest, DoubledAndPlacedPicturesAfterTheInitialScroll) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::uint16_t width, height;
    std::uint8_t lineMode;
    int x, y;               // where the picture stands
    int viewRow, viewColumn;  // the view after the initial scroll
  };
  const Case cases[] = {
      {"200 lines", {"/c", "a"}, 640, 200, 2, 0, 0, 0, 0},
      {"300 doubled lines", {"/c", "a"}, 640, 300, 2, 0, 0, 208, 0},
      {"placed wide", {"/c", "/l0,50", "a"}, 656, 300, 0, 0, 50, 0, 1},
      {"placed tall", {"/c", "/l0,50", "a"}, 640, 420, 0, 0, 50, 80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const codec::Picture picture = pictures::Runs(c.width, c.height, c.width + c.height).picture;
    const Palette palette = pictures::ScenePalette();
    codec::PictureSource source(picture);
    codec::WorkArea area;
    ASSERT_EQ(codec::PiEncode(*dos_, PathOf("A.PI"), area, area.Paragraphs(), 0, 0, c.width,
                              c.height, c.lineMode, palette.data(), "", source),
              0);
    const ProgramRun run = View(c.arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    platform::Machine machine;
    ASSERT_TRUE(LoadScreenFile(machine));
    int wrong = 0;
    for (int y = 0; y < platform::kScreenHeight; ++y) {
      for (int x = 0; x < platform::kScreenWidth; ++x) {
        const int shown = c.viewRow + y - c.y;
        const int row = c.lineMode ? shown / 2 : shown;
        const int column = 16 * c.viewColumn + x - c.x;
        const bool inside = shown >= 0 && row < c.height && column >= 0 && column < c.width;
        const std::uint8_t expected =
            inside ? picture.pixels[std::size_t(row) * c.width + column] : 0;
        if (machine.Pixel(x, y) != expected && ++wrong <= 5) {
          ADD_FAILURE() << "screen (" << x << ", " << y << ") shows " << int{machine.Pixel(x, y)}
                        << ", expected " << int{expected};
        }
      }
    }
  }
}

}  // namespace
}  // namespace rimo::test

namespace rimo::test {
namespace {

// A FIFO or a device where the screen file or the key script file should be is reported at once;
// the run goes on without it and never waits for a writer.
TEST_F(ViewerTest, AFifoOrDeviceForTheScreenOrTheKeyScriptNeverHoldsTheRun) {
  MakePi("pic.pi", 16, 8, 3);
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> environment;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"RIMO_SCREEN=" + PathOf("fifo")}, "rimo: screen file " + PathOf("fifo") + ": is a FIFO"},
      {{"RIMO_SCREEN=/dev/zero"}, "rimo: screen file /dev/zero: is a device"},
      {{"RIMO_KEYS_FILE=" + PathOf("fifo")},
       "rimo: cannot read key script file '" + PathOf("fifo") + "': is a FIFO\n"},
      {{"RIMO_KEYS_FILE=/dev/zero"}, "rimo: cannot read key script file '/dev/zero': is a device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.front());
    const ProgramRun run = RunProgram(RIMO_BINARY, {"pic.pi"}, TestEnvironment(screen_, c.environment),
                                      folder_.Path().string());
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
  }
}

}  // namespace
}  // namespace rimo::test
