// The window for real: the built program on a virtual X display (Xvfb) views a picture taller than
// the screen, keys come from xdotool, and the display's framebuffer is compared with the part of
// the picture that should be on show. Under CI=true a missing Xvfb or xdotool fails the test.
// Also prints what it measured: the time to the first picture, frames per scroll step while an
// arrow is held, and the processor time of a viewer waiting for a key.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "display/pi/pi_encoder.h"
#include "display/pi/picture_io.h"
#include "display/pi/work_area.h"
#include "platform/dos/dos.h"
#include "tests/support/run_program.h"
#include "tests/support/virtual_display.h"

namespace rimo::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kWidth = 640;
constexpr int kHeight = 800;
constexpr int kScreenRows = 400;
constexpr int kStep = 16;
constexpr int kLastRow = kHeight - kScreenRows;  // the view's top row at the bottom

// Colour of the test picture at (x, y): a different colour per 16 x 16 block, not repeating, and
// a checkerboard inside each block so that any blur or shift by one pixel shows.
std::uint8_t PictureColour(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x / 16) * 73856093u ^
                    static_cast<std::uint32_t>(y / 16) * 19349663u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  const std::uint8_t colour = h & 15;
  return ((x + y) & 1) ? colour : static_cast<std::uint8_t>(colour ^ 8);
}

// Components with low bits set: shown as (c >> 4) x 17.
std::array<std::uint8_t, 48> PicturePalette() {
  std::array<std::uint8_t, 48> palette{};
  for (int i = 0; i < 16; ++i) {
    palette[3 * i] = static_cast<std::uint8_t>((i << 4) | 0x0C);
    palette[3 * i + 1] = static_cast<std::uint8_t>(((15 - i) << 4) | 0x03);
    palette[3 * i + 2] = static_cast<std::uint8_t>((((i * 7) & 15) << 4) | 0x09);
  }
  return palette;
}

Rgb24 ShownColour(const std::array<std::uint8_t, 48>& palette, std::uint8_t colour) {
  auto level = [](std::uint8_t c) { return static_cast<std::uint8_t>((c >> 4) * 17); };
  return {level(palette[3 * colour]), level(palette[3 * colour + 1]),
          level(palette[3 * colour + 2])};
}

bool WritePicture(const std::string& path, int height = kHeight) {
  codec::Picture picture;
  picture.width = kWidth;
  picture.height = height;
  picture.pixels.resize(std::size_t{kWidth} * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < kWidth; ++x)
      picture.pixels[std::size_t(y) * kWidth + x] = PictureColour(x, y);
  }
  platform::Dos dos(platform::DosOptions{{"RIMO_NONE="}, false});
  codec::WorkArea area;
  codec::PictureSource source(picture);
  const std::array<std::uint8_t, 48> palette = PicturePalette();
  return codec::PiEncode(dos, path, area, area.Paragraphs(), 0, 0, kWidth, height, 0,
                         palette.data(), "window test", source) == 0;
}

// Where the window shows the emulated screen, in root coordinates.
struct ScreenArea {
  int x = 0, y = 0, scale = 0;
};

std::optional<ScreenArea> FindWindow(const VirtualDisplay& display) {
  const ProgramRun search = display.Xdotool({"search", "--name", "^Rimo"});
  if (search.exitCode != 0 || search.out.empty()) return std::nullopt;
  const std::string id = search.out.substr(0, search.out.find('\n'));
  const ProgramRun geometry = display.Xdotool({"getwindowgeometry", "--shell", id});
  int x = -1, y = -1, w = 0, h = 0;
  std::stringstream lines(geometry.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") x = value;
    if (key == "Y") y = value;
    if (key == "WIDTH") w = value;
    if (key == "HEIGHT") h = value;
  }
  const int scale = std::min(w / 640, h / kScreenRows);
  if (x < 0 || y < 0 || scale < 1) return std::nullopt;
  return ScreenArea{x + (w - 640 * scale) / 2, y + (h - kScreenRows * scale) / 2, scale};
}

// True when the window's screen shows the picture with its top row at `top`: each picture pixel
// a sharp square of scale x scale display pixels. `rows` chooses which rows of the screen are
// looked at (all of them, or a few for a quick look).
bool ShowsView(const Framebuffer& shot, const ScreenArea& area, int top,
               const std::vector<int>& rows) {
  static const std::array<std::uint8_t, 48> palette = PicturePalette();
  if (area.x + 640 * area.scale > shot.Width() ||
      area.y + kScreenRows * area.scale > shot.Height()) {
    return false;
  }
  for (int y : rows) {
    for (int x = 0; x < 640; ++x) {
      const Rgb24 expected = ShownColour(palette, PictureColour(x, top + y));
      for (int dy = 0; dy < area.scale; ++dy) {
        for (int dx = 0; dx < area.scale; ++dx) {
          if (!(shot.At(area.x + x * area.scale + dx, area.y + y * area.scale + dy) == expected)) {
            return false;
          }
        }
      }
    }
  }
  return true;
}

std::vector<int> AllRows() {
  std::vector<int> rows(kScreenRows);
  for (int y = 0; y < kScreenRows; ++y) rows[y] = y;
  return rows;
}

// The view's top row now (a multiple of 16 from 0 to the last), or -1 when the window shows
// anything else. A quick look at a few rows unless `whole`.
int ViewRow(const VirtualDisplay& display, const ScreenArea& area, bool whole = false) {
  static const std::vector<int> some = {0, 1, 15, 16, 17, 200, 398, 399};
  static const std::vector<int> all = AllRows();
  for (int top = 0; top <= kLastRow; top += kStep) {
    if (ShowsView(display.Screen(), area, top, some)) {
      return !whole || ShowsView(display.Screen(), area, top, all) ? top : -1;
    }
  }
  return -1;
}

// Watches the view until it shows `row`; the times at which it changed to each new row.
struct Watch {
  bool reached = false;
  std::vector<std::pair<int, Clock::time_point>> changes;
};

Watch WatchUntil(const VirtualDisplay& display, const ScreenArea& area, int row,
                 milliseconds limit) {
  Watch watch;
  int last = -2;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    const int now = ViewRow(display, area);
    if (now != last && now >= 0) {
      watch.changes.emplace_back(now, Clock::now());
      last = now;
    }
    if (now == row) {
      watch.reached = true;
      break;
    }
  }
  return watch;
}

// Frames of 1/60 s per step over the changes seen (at least three of them), or -1.
double FramesPerStep(const Watch& watch) {
  if (watch.changes.size() < 3) return -1;
  const double seconds =
      std::chrono::duration<double>(watch.changes.back().second - watch.changes.front().second)
          .count();
  const int rows = std::abs(watch.changes.back().first - watch.changes.front().first);
  return seconds * 60.0 / (rows / kStep);
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string problem = display_.Start(folder_.Path());
    if (!problem.empty()) {
      if (RunningUnderCi()) FAIL() << problem << " (the window test may not be skipped under CI)";
      GTEST_SKIP() << problem;
    }
  }
  TempFolder folder_;
  VirtualDisplay display_;
};

TEST_F(WindowTest, ShowsThePictureSharpScrollsWithTheArrowsAndHoldsTheLastScreen) {
  const std::string picture = folder_ / "tall.pi";
  ASSERT_TRUE(WritePicture(picture));
  const std::string screen = folder_ / "screen.png";
  // Third-party libraries behind the window (the desktop bus, the GL driver) keep blocks to the
  // end; the program's own leaks are found by every other end-to-end run.
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  if (const char* old = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
  // No font: the name line stays off the picture, so every pixel can be compared.
  const std::string noFont = folder_ / "no-font";
  const std::vector<std::string> environment =
      TestEnvironment(screen, {"RIMO_DISPLAY=window", "DISPLAY=" + display_.Display(),
                               "HOME=" + folder_.Path().string(), "RIMO_FONT_DIR=" + noFont,
                               "XDG_RUNTIME_DIR=" + folder_.Path().string(), asan});

  const auto started = Clock::now();
  BackgroundProgram rimo(RIMO_BINARY, {"/k100", picture}, environment, folder_ / "out",
                         folder_ / "err");

  // The window opens; the picture appears, then glides to its bottom.
  std::optional<ScreenArea> area;
  for (int i = 0; i < 1000 && !area && rimo.Running(); ++i) {
    area = FindWindow(display_);
    if (!area) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(area) << "no window; stderr: " << ReadWholeFile(folder_ / "err");
  EXPECT_EQ(area->scale, 2);  // 1280 x 800 fits the 1400 x 1000 display
  const Watch glide = WatchUntil(display_, *area, kLastRow, milliseconds(20000));
  ASSERT_TRUE(glide.reached) << "the view never reached the picture's bottom";
  ASSERT_FALSE(glide.changes.empty());
  EXPECT_EQ(ViewRow(display_, *area, true), kLastRow);
  const double firstPictureMs =
      std::chrono::duration<double, std::milli>(glide.changes.front().second - started).count();

  // Keys go to the window: the pointer over it, the focus on it.
  const ProgramRun id = display_.Xdotool({"search", "--name", "^Rimo"});
  const std::string window = id.out.substr(0, id.out.find('\n'));
  display_.Xdotool({"mousemove", "700", "500"});
  display_.Xdotool({"windowfocus", window});

  // Three taps, each pressed and released at once, well apart: three steps up.
  for (int tap = 0; tap < 3; ++tap) {
    display_.Xdotool({"key", "--delay", "0", "Up"});
    std::this_thread::sleep_for(milliseconds(150));
  }
  const Watch taps = WatchUntil(display_, *area, kLastRow - 3 * kStep, milliseconds(5000));
  EXPECT_TRUE(taps.reached);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(ViewRow(display_, *area, true), kLastRow - 3 * kStep);

  // Held: one step per frame up to the top.
  display_.Xdotool({"keydown", "Up"});
  const Watch held = WatchUntil(display_, *area, 0, milliseconds(10000));
  display_.Xdotool({"keyup", "Up"});
  EXPECT_TRUE(held.reached);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(ViewRow(display_, *area, true), 0);

  // Waiting for a key.
  const long cpuBefore = rimo.CpuTicks();
  const auto idleStart = Clock::now();
  std::this_thread::sleep_for(milliseconds(5000));
  const long cpuAfter = rimo.CpuTicks();
  const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const double idlePercent =
      100.0 * (cpuAfter - cpuBefore) / static_cast<double>(sysconf(_SC_CLK_TCK)) / idleSeconds;

  std::printf("[ measured ] first picture shown %.0f ms after start\n", firstPictureMs);
  std::printf("[ measured ] initial glide: %.2f frames per 16-row step\n", FramesPerStep(glide));
  std::printf("[ measured ] held arrow: %.2f frames per 16-row step\n", FramesPerStep(held));
  std::printf("[ measured ] waiting for a key: %.1f %% of one core\n", idlePercent);
  RecordProperty("first_picture_ms", static_cast<int>(firstPictureMs));
  RecordProperty("idle_cpu_percent_x10", static_cast<int>(idlePercent * 10));

  // Esc ends the key wait and the run; the screen file is written and the window stays.
  display_.Xdotool({"key", "Escape"});
  std::optional<int> code = rimo.Wait(milliseconds(1000));
  EXPECT_FALSE(code) << "the window did not stay after the run";
  EXPECT_FALSE(ReadWholeFile(screen).empty()) << "no screen file while the window is held";
  EXPECT_EQ(ViewRow(display_, *area, true), 0);
  // Esc once more closes it.
  display_.Xdotool({"key", "Escape"});
  code = rimo.Wait(milliseconds(10000));
  ASSERT_TRUE(code) << "the window did not close";
  EXPECT_EQ(*code, 0) << ReadWholeFile(folder_ / "err");
  EXPECT_EQ(display_.Xdotool({"search", "--name", "^Rimo"}).out, "");
  EXPECT_EQ(ReadWholeFile(folder_ / "err"),
            "rimo: no font for the text screen (" + noFont +
                "/unifont.hex: No such file or directory); the window shows the graphics only\n");
}

// --- The text screen in the window ---

constexpr const char* kFontFolder = "/usr/share/unifont";

struct FontGlyph {
  int width = 0;
  std::array<std::uint16_t, 16> rows{};  // bit 15 leftmost
};

// The glyph of `codePoint` as the font file has it, read here line by line.
FontGlyph GlyphFromFile(const std::string& file, std::uint32_t codePoint) {
  char key[16];
  std::snprintf(key, sizeof key, "%04X:", codePoint);
  std::ifstream in(file);
  std::string line;
  FontGlyph glyph;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const std::string bits = line.substr(std::strlen(key));
    glyph.width = bits.size() == 64 ? 16 : 8;
    const std::size_t digits = bits.size() / 16;
    for (std::size_t row = 0; row < 16; ++row) {
      const unsigned long value = std::stoul(bits.substr(row * digits, digits), nullptr, 16);
      glyph.rows[row] = static_cast<std::uint16_t>(glyph.width == 8 ? value << 8 : value);
    }
    break;
  }
  return glyph;
}

// The picture's colour at `percent` brightness, as the window shows it.
Rgb24 DimmedColour(int x, int y, int percent) {
  static const std::array<std::uint8_t, 48> palette = PicturePalette();
  const std::uint8_t colour = PictureColour(x, y);
  auto level = [&](std::uint8_t c) {
    return static_cast<std::uint8_t>(((c * percent / 100) >> 4) * 17);
  };
  return {level(palette[3 * colour]), level(palette[3 * colour + 1]),
          level(palette[3 * colour + 2])};
}

// True when the text cell at (row, column) shows `glyph` in white over the picture at
// `percent`: every glyph pixel white, every other pixel of its cells the dimmed picture.
bool CellShows(const Framebuffer& shot, const ScreenArea& area, int row, int column,
               const FontGlyph& glyph, int percent) {
  const Rgb24 white{255, 255, 255};
  for (int dy = 0; dy < 16; ++dy) {
    for (int dx = 0; dx < std::max(glyph.width, 8); ++dx) {
      const int x = column * 8 + dx, y = row * 16 + dy;
      const bool set = (glyph.rows[static_cast<std::size_t>(dy)] & (0x8000u >> dx)) != 0;
      const Rgb24 expected = set ? white : DimmedColour(x, y, percent);
      if (!(shot.At(area.x + x * area.scale, area.y + y * area.scale) == expected)) return false;
    }
  }
  return true;
}

// Whether the picture shows at `percent` on the screen rows given, with no text over them.
bool PictureShowsDimmed(const Framebuffer& shot, const ScreenArea& area, int percent,
                        const std::vector<int>& rows) {
  for (int y : rows) {
    for (int x = 0; x < 640; ++x) {
      if (!(shot.At(area.x + x * area.scale, area.y + y * area.scale) ==
            DimmedColour(x, y, percent)))
        return false;
    }
  }
  return true;
}

template <typename Condition>
bool WaitFor(Condition condition, milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return condition();
}

class WindowTextTest : public WindowTest {
 protected:
  std::vector<std::string> Environment() {
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    if (const char* old = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
    return TestEnvironment(folder_ / "screen.png",
                           {"RIMO_DISPLAY=window", "DISPLAY=" + display_.Display(),
                            "HOME=" + folder_.Path().string(),
                            "RIMO_FONT_DIR=" + std::string(kFontFolder),
                            "XDG_RUNTIME_DIR=" + folder_.Path().string(), asan});
  }
  std::string WindowId() {
    const ProgramRun id = display_.Xdotool({"search", "--name", "^Rimo"});
    return id.out.substr(0, id.out.find('\n'));
  }
  std::string Title() {
    const std::string id = WindowId();
    if (id.empty()) return "";
    std::string name = display_.Xdotool({"getwindowname", id}).out;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  // The window, focused, with the picture's top on show (the text band left out).
  std::optional<ScreenArea> OpenedWindow(BackgroundProgram& rimo) {
    std::optional<ScreenArea> area;
    for (int i = 0; i < 1000 && !area && rimo.Running(); ++i) {
      area = FindWindow(display_);
      if (!area) std::this_thread::sleep_for(milliseconds(10));
    }
    if (!area) return area;
    const bool shown = WaitFor(
        [&] { return ShowsView(display_.Screen(), *area, 0, {16, 17, 200, 398, 399}); },
        milliseconds(10000));
    if (!shown) return std::nullopt;
    display_.Xdotool({"mousemove", "700", "500"});
    display_.Xdotool({"windowfocus", WindowId()});
    return area;
  }
};

TEST_F(WindowTextTest, TheDocumentShowsAsGlyphsOverThePictureAtFortyPercent) {
  ASSERT_TRUE(WritePicture(folder_ / "card.pi", kScreenRows));
  {
    std::ofstream doc(folder_ / "card.doc", std::ios::binary);
    doc << "Hi \x93\xfa\x96\x7b\r\nsecond line\r\n";  // "Hi 日本"
  }
  const auto started = Clock::now();
  BackgroundProgram rimo(RIMO_BINARY, {"/k", folder_ / "card.pi"}, Environment(),
                         folder_ / "out", folder_ / "err");
  const std::optional<ScreenArea> area = OpenedWindow(rimo);
  ASSERT_TRUE(area) << "no picture in a window; stderr: " << ReadWholeFile(folder_ / "err");
  const double firstPictureMs =
      std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  EXPECT_EQ(Title(), "Rimo - card.pi");

  display_.Xdotool({"key", "d"});
  const std::string narrow = std::string(kFontFolder) + "/unifont.hex";
  const std::string wide = std::string(kFontFolder) + "/unifont_jp.hex";
  const FontGlyph h = GlyphFromFile(narrow, 'H');
  const FontGlyph i = GlyphFromFile(narrow, 'i');
  const FontGlyph blank{8, {}};
  const FontGlyph ni = GlyphFromFile(wide, 0x65E5);
  const FontGlyph hon = GlyphFromFile(wide, 0x672C);
  const FontGlyph s = GlyphFromFile(narrow, 's');
  ASSERT_EQ(h.width, 8);
  ASSERT_EQ(ni.width, 16);
  const bool shown = WaitFor(
      [&] {
        const Framebuffer& shot = display_.Screen();
        return CellShows(shot, *area, 0, 0, h, 40) && CellShows(shot, *area, 0, 1, i, 40) &&
               CellShows(shot, *area, 0, 2, blank, 40) && CellShows(shot, *area, 0, 3, ni, 40) &&
               CellShows(shot, *area, 0, 5, hon, 40) && CellShows(shot, *area, 1, 0, s, 40) &&
               PictureShowsDimmed(shot, *area, 40, {40, 200, 399});
      },
      milliseconds(5000));
  EXPECT_TRUE(shown) << "the document's first characters are not on show over the dimmed picture";
  std::printf("[ measured ] first picture shown %.0f ms after start, with the font\n",
              firstPictureMs);

  display_.Xdotool({"key", "space"});  // the pager's wait ends, and with it the run
  EXPECT_TRUE(WaitFor([&] { return Title() == "Rimo - card.pi (ended: Esc, q or Enter closes)"; },
                      milliseconds(5000)))
      << Title();
  display_.Xdotool({"key", "Escape"});
  const std::optional<int> code = rimo.Wait(milliseconds(10000));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << ReadWholeFile(folder_ / "err");
  EXPECT_EQ(ReadWholeFile(folder_ / "err"), "");
}

TEST_F(WindowTextTest, TheCopyPromptIsAnsweredInTheWindowAndItsKeysDoNotAct) {
  ASSERT_TRUE(WritePicture(folder_ / "a.pi", kScreenRows));
  ASSERT_TRUE(WritePicture(folder_ / "b.pi", kScreenRows));
  { std::ofstream(folder_ / "a.doc", std::ios::binary) << "the document\r\n"; }
  const std::string destination = folder_ / "bcd";
  std::filesystem::create_directory(destination);
  BackgroundProgram rimo(RIMO_BINARY, {"/k", folder_ / "*.pi"}, Environment(),
                         folder_ / "out", folder_ / "err");
  const std::optional<ScreenArea> area = OpenedWindow(rimo);
  ASSERT_TRUE(area) << "no picture in a window; stderr: " << ReadWholeFile(folder_ / "err");
  EXPECT_EQ(Title(), "Rimo - a.pi");

  display_.Xdotool({"key", "c"});
  // "コピー先 : " on the first row, the picture at 50 % around it.
  const std::string narrow = std::string(kFontFolder) + "/unifont.hex";
  const FontGlyph ko = GlyphFromFile(std::string(kFontFolder) + "/unifont_jp.hex", 0x30B3);
  const FontGlyph colon = GlyphFromFile(narrow, ':');
  const bool prompt = WaitFor(
      [&] {
        const Framebuffer& shot = display_.Screen();
        return CellShows(shot, *area, 0, 0, ko, 50) && CellShows(shot, *area, 0, 9, colon, 50) &&
               PictureShowsDimmed(shot, *area, 50, {16, 100, 399});
      },
      milliseconds(5000));
  EXPECT_TRUE(prompt) << "the prompt is not on show over the picture at 50 %";

  const std::string typed = destination;
  display_.Xdotool({"type", "--delay", "20", typed});
  const FontGlyph slash = GlyphFromFile(narrow, '/');
  EXPECT_TRUE(WaitFor([&] { return CellShows(display_.Screen(), *area, 0, 11, slash, 50); },
                      milliseconds(3000)))
      << "the typed answer is not echoed";
  display_.Xdotool({"key", "Return"});

  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(destination + "/a.doc"); },
                      milliseconds(5000)));
  EXPECT_EQ(ReadWholeFile(destination + "/a.pi"), ReadWholeFile(folder_ / "a.pi"));
  EXPECT_EQ(ReadWholeFile(destination + "/a.doc"), "the document\r\n");
  // The next picture waits for its key: neither the letters nor the Enter of the answer acted.
  EXPECT_TRUE(WaitFor([&] { return Title() == "Rimo - b.pi"; }, milliseconds(5000))) << Title();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_TRUE(rimo.Running());
  EXPECT_EQ(Title(), "Rimo - b.pi");
  display_.Xdotool({"key", "Escape"});
  EXPECT_TRUE(WaitFor([&] { return Title().ends_with("(ended: Esc, q or Enter closes)"); },
                      milliseconds(5000)));
  display_.Xdotool({"key", "Escape"});
  const std::optional<int> code = rimo.Wait(milliseconds(10000));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << ReadWholeFile(folder_ / "err");
}

// The window's geometry in root coordinates.
struct Geometry {
  int x = -1, y = -1, width = 0, height = 0;
};

Geometry WindowGeometry(const VirtualDisplay& display, const std::string& id) {
  const ProgramRun geometry = display.Xdotool({"getwindowgeometry", "--shell", id});
  Geometry g;
  std::stringstream lines(geometry.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int value = std::atoi(line.c_str() + eq + 1);
    const std::string key = line.substr(0, eq);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// How the 4:3 shape shows the 400 rows in 480 rows' height at 2 x: each display pixel the colour
// of its picture pixel, or, on the edge between two picture rows, a mix of exactly those two.
struct ShapeCheck {
  long exact = 0, mixed = 0, wrong = 0;
};

ShapeCheck CheckTallShape(const Framebuffer& shot, int left, int top) {
  static const std::array<std::uint8_t, 48> palette = PicturePalette();
  auto colour = [&](int x, int y) { return ShownColour(palette, PictureColour(x, y)); };
  auto between = [](std::uint8_t c, std::uint8_t a, std::uint8_t b) {
    return c + 1 >= std::min(a, b) && c <= std::max(a, b) + 1;
  };
  ShapeCheck check;
  for (int dy = 0; dy < 960; dy += 1) {
    const int row = std::min((2 * dy + 1) * 400 / (2 * 960), 399);  // under the row's centre
    for (int dx = 0; dx < 1280; dx += 3) {
      const Rgb24 shown = shot.At(left + dx, top + dy);
      const int x = dx / 2;
      if (shown == colour(x, row)) {
        ++check.exact;
        continue;
      }
      bool mix = false;
      for (int other : {row - 1, row + 1}) {
        if (other < 0 || other > 399) continue;
        const Rgb24 a = colour(x, row), b = colour(x, other);
        mix = mix || (between(shown.r, a.r, b.r) && between(shown.g, a.g, b.g) &&
                      between(shown.b, a.b, b.b));
      }
      ++(mix ? check.mixed : check.wrong);
    }
  }
  return check;
}

TEST_F(WindowTest, TheFourByThreeShapeIsSharpAndF10SwitchesBack) {
  const std::string picture = folder_ / "card.pi";
  ASSERT_TRUE(WritePicture(picture, kScreenRows));
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  if (const char* old = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
  const std::vector<std::string> environment = TestEnvironment(
      folder_ / "screen.png",
      {"RIMO_DISPLAY=window", "DISPLAY=" + display_.Display(), "HOME=" + folder_.Path().string(),
       "RIMO_FONT_DIR=" + (folder_ / "no-font"), "RIMO_ASPECT=4:3",
       "XDG_RUNTIME_DIR=" + folder_.Path().string(), asan});
  BackgroundProgram rimo(RIMO_BINARY, {"/k", picture}, environment, folder_ / "out",
                         folder_ / "err");
  std::string id;
  for (int i = 0; i < 1000 && id.empty() && rimo.Running(); ++i) {
    const ProgramRun search = display_.Xdotool({"search", "--name", "^Rimo"});
    id = search.out.substr(0, search.out.find('\n'));
    if (id.empty()) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_FALSE(id.empty()) << ReadWholeFile(folder_ / "err");
  const Geometry g = WindowGeometry(display_, id);
  ASSERT_EQ(g.width, 1280);
  ASSERT_EQ(g.height, 960);  // 640 x 480 at 2 x
  ShapeCheck check;
  const bool sharp = [&] {
    for (int tries = 0; tries < 100; ++tries) {
      check = CheckTallShape(display_.Screen(), g.x, g.y);
      if (check.wrong == 0) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }();
  EXPECT_TRUE(sharp) << check.wrong << " pixels neither the picture nor a mix of two rows";
  // Most of it exact: only the edges between picture rows are mixed.
  EXPECT_GT(check.exact, 2 * check.mixed) << check.exact << " exact, " << check.mixed << " mixed";

  display_.Xdotool({"mousemove", "700", "500"});
  display_.Xdotool({"windowfocus", id});
  display_.Xdotool({"key", "F10"});
  const std::optional<ScreenArea> area = FindWindow(display_);
  ASSERT_TRUE(area);
  EXPECT_TRUE(WaitFor([&] { return ShowsView(display_.Screen(), *area, 0, AllRows()); },
                      milliseconds(5000)))
      << "F10 did not bring back the square pixels";
  EXPECT_TRUE(rimo.Running()) << "F10 acted as a key";
  display_.Xdotool({"key", "Escape"});
  EXPECT_TRUE(WaitFor(
      [&] { return display_.Xdotool({"getwindowname", id}).out.find("(ended") != std::string::npos; },
      milliseconds(5000)));
  display_.Xdotool({"key", "Escape"});
  const std::optional<int> code = rimo.Wait(milliseconds(10000));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace rimo::test
