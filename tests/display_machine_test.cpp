// The display layer on the emulated machine: pictures put by OutputLines, read back by
// CaptureLines, scrolled by both kinds of shift, the palette registers and the retrace wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "codec/pi_format.h"
#include "display/keyboard.h"
#include "display/line_transfer.h"
#include "display/palette.h"
#include "display/scrolling.h"
#include "platform/machine/machine.h"
#include "tests/display_hand_decode.h"
#include "tests/support/case_names.h"

namespace rimo::display {
namespace {

using rimo::test::PrintTo;  // cases print as their names

using platform::Machine;
using platform::key_code::kDown;
using platform::key_code::kLeft;
using platform::key_code::kRight;
using platform::key_code::kUp;
using test::MakeBusyPicture;

// The picture's rows on the screen at its place; the rest of those rows still `background`.
void ExpectPictureAt(const Machine& machine, const codec::Picture& picture, int imageX, int imageY,
                     int rows, std::uint8_t background) {
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 640; ++x) {
      // Both sides are tested because a negative imageX puts the picture's first columns off the
      // screen, and a narrow picture leaves background on its right.
      const bool inside = x >= imageX && x - imageX < picture.width;
      ASSERT_EQ(machine.Pixel(x, imageY + y),
                inside ? test::AtOrZero(picture, x - imageX, y) : background)
          << "screen " << x << "," << imageY + y;
    }
  }
}

// `stored` both picks the size of the work area and states the path the decode must then take.
struct PlacedCase {
  const char* name;
  int width, height, x, y;
  bool stored;
};

class PicturesOnTheMachine : public ::testing::TestWithParam<PlacedCase> {};

// What OutputLines puts is the picture at its place, stored or not, whatever its width; the
// columns beside it keep what the screen showed.
TEST_P(PicturesOnTheMachine, ShowThePictureAtItsPlace) {
  const PlacedCase& c = GetParam();
  const codec::Picture picture = MakeBusyPicture(c.width, c.height);
  Machine machine;
  // The background is not 0, so a put that blanked the spare columns of its last byte would show.
  // Width637 ends five pixels into a byte, and columns 637..639 must keep colour 9.
  constexpr std::uint8_t kBackground = 9;
  const std::vector<std::uint8_t> background(Machine::kScreenPixels, kBackground);
  machine.SetIndexed(background.data());
  codec::WorkArea area(c.stored ? codec::kDefaultParagraphs : codec::kStoreParagraph);
  ScreenSink sink(machine);
  test::StartDecode(area, picture, c.x, c.y);
  // Checked in both directions, so a case cannot pass by quietly taking the other path.
  ASSERT_EQ(bool(area.Decoder().stateFlags & codec::flagStoreKept), c.stored);
  ASSERT_GT(test::FeedLines(area, sink, picture), 0);
  // Only rows that fit on the screen are compared: Width637Tall has 404 lines but shows 400. With
  // a y of 2, the check begins at screen row 2.
  ExpectPictureAt(machine, picture, c.x, c.y, std::min(c.height, 400 - c.y), kBackground);
}

INSTANTIATE_TEST_SUITE_P(Cases, PicturesOnTheMachine,
                         ::testing::Values(PlacedCase{"Width12AtX3", 12, 5, 3, 0, false},
                                           PlacedCase{"Width637Tall", 637, 404, 0, 0, true},
                                           PlacedCase{"Width637NoStore", 637, 12, 0, 0, false},
                                           PlacedCase{"Width5", 5, 3, 0, 7, false},
                                           PlacedCase{"Width633AtX7", 633, 400, 7, 0, true},
                                           PlacedCase{"Width633AtX6", 633, 400, 6, 0, false},
                                           PlacedCase{"Width1280", 1280, 20, 0, 0, true},
                                           PlacedCase{"Width1280NoStore", 1280, 20, 0, 0, false},
                                           PlacedCase{"Width1280AtX13NoStore", 1280, 20, 13, 2,
                                                      false},
                                           PlacedCase{"Width1280LeftNoStore", 1280, 20, -45, 2,
                                                      false},
                                           PlacedCase{"Width1280Left", 1280, 20, -45, 2, true},
                                           PlacedCase{"Width100Tall", 100, 800, 0, 0, true},
                                           PlacedCase{"Width640Tall", 640, 800, 0, 0, true}),
                         [](const auto& info) { return info.param.name; });

TEST(CaptureOnTheMachine, ReadsBackWhatOutputLinesPut) {
  const codec::Picture picture = MakeBusyPicture(21, 9);
  Machine machine;
  codec::WorkArea area(codec::kStoreParagraph);
  ScreenSink sink(machine);
  // Nine lines from row 390 end at row 398, which leaves row 399 black.
  ASSERT_EQ(test::OutputPicture(area, sink, picture, 5, 390), 3);

  // Twelve rows from 390: picture rows 0..8, the black row 399, then rows 400 and 401 of the
  // area, read from screen rows 0 and 1 (black too).
  codec::EncoderLayout& e = area.Encoder();
  // The capture's starting state is set by hand: the column and width to read, the next row and
  // how many are left.
  e.x1 = 5;
  e.width = 21;
  e.nextRow = 390;
  e.rowsLeft = 12;
  e.endSeen = 0;
  ScreenSource source(machine);
  std::vector<std::uint8_t> captured;
  // CaptureLines ends the loop by setting endSeen in the layout, so the field must be 0 before the
  // first call.
  while (!e.endSeen) {
    const auto batch = source.CaptureLines(area);
    // Four rows of 21 pixels are 84 pixels, or 42 pairs. Twelve rows therefore come in three
    // batches of 84 bytes, one byte per pixel, starting at the cursor.
    ASSERT_EQ(batch.pairs, 42u);
    captured.insert(captured.end(), e.lineBuffer + batch.cursor,
                    e.lineBuffer + batch.cursor + 2 * batch.pairs);
  }
  ASSERT_EQ(captured.size(), 21u * 12);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 21; ++x) {
      // Rows 9..11 lie past the picture, where AtOrZero gives the 0 expected from the black rows.
      // The captured bytes are plain colours, not scaled by 16 as in the decoder's line buffer.
      ASSERT_EQ(captured[y * 21 + x], test::AtOrZero(picture, x, y)) << x << "," << y;
    }
  }
}

TEST(PaletteOnTheMachine, ProgramsTheRegistersAndDimsThem) {
  Machine machine;
  codec::WorkArea area(codec::kStoreParagraph);
  codec::DecoderLayout& d = area.Decoder();
  const platform::Palette palette = platform::kDefaultPalette;
  // ProgramPalette takes both the colours and the brightness from the decoder layout, so both are
  // filled in before the call.
  std::copy(palette.begin(), palette.end(), d.palette);
  d.brightness = 50;
  ProgramPalette(machine, area);
  EXPECT_EQ(machine.PaletteEntry(15), (platform::Rgb{0x78, 0x78, 0x78}));
  EXPECT_EQ(machine.PaletteEntry(7), (platform::Rgb{0x38, 0x38, 0x38}));
  codec::DecodeContext context{&area, true};
  SetBrightness(machine, context, 100);
  // Full brightness has to bring back the exact palette, so the dimmed values must not replace the
  // colours that the registers are worked out from.
  EXPECT_EQ(machine.PaletteRegisters(), palette);
}

// A clock that moves one tick per read of the status port.
class TickingHost final : public platform::MachineHost {
 public:
  explicit TickingHost(std::uint64_t start) : ticks(start) {}
  // Reading the time does not move it; only a poll of the retrace status does. The tick at which
  // WaitRetrace returns thus depends on its polls alone, and the test is repeatable.
  std::uint64_t NowTicks() override { return ticks; }
  void OnCharacterPoll(Machine&, bool) override {}
  void OnMatrixPoll(Machine&) override {}
  void OnRetracePoll(Machine&) override { ++ticks; }
  std::uint64_t ticks;
};

TEST(WaitRetraceOnTheMachine, EndsAtTheStartOfTheNextRetrace) {
  using platform::kTicksPerFrame;
  // The starts lie early in a frame, in its middle, and one tick before its end.
  for (std::uint64_t start : {std::uint64_t{10}, kTicksPerFrame / 2, kTicksPerFrame - 1}) {
    Machine machine;
    TickingHost host(start);
    machine.SetHost(&host);
    WaitRetrace(machine);
    // The first poll already moves the clock by one. From the last tick of a frame it lands on the
    // start of a retrace, which counts as one in progress, so the wait runs on to the start after
    // it, at two frames.
    const std::uint64_t next = start + 1 < kTicksPerFrame ? kTicksPerFrame : 2 * kTicksPerFrame;
    EXPECT_EQ(host.ticks, next) << "from tick " << start;
  }
}

// The same arrow keys, pass after pass, on two machines: one shifted by video-memory copies, one
// by the firmware's scroll.
TEST(ScrollingOnTheMachine, DirectAndFirmwareShiftsLeaveTheSamePicture) {
  const codec::Picture picture = MakeBusyPicture(1000, 900);
  struct Run {
    Machine machine;
    codec::WorkArea area;
    ScrollView view;
  };
  std::vector<std::uint8_t> screens[2];
  // Each way gets its own machine, work area and view, so nothing carries over from the first run
  // to the second.
  for (bool direct : {true, false}) {
    Run run;
    ScreenSink sink(run.machine);
    ASSERT_GT(test::OutputPicture(run.area, sink, picture, 0, 0), 0);
    Scroller scroller(run.machine, run.area, direct);
    scroller.ComputeScrollRange(run.view);
    scroller.InitialScroll(run.view);
    // The picture reaches 900 - 400 = 500 rows below the screen, and the view stops at 512, the
    // next multiple of 16. Sideways 1000 - 640 = 360 pixels hold 22 whole columns of 16.
    ASSERT_EQ(run.view.row, 512);
    ASSERT_EQ(run.view.column, 22);
    const std::vector<std::vector<std::uint8_t>> passes = {
        {kUp}, {kUp, kLeft}, {kLeft}, {kUp, kDown}, {kLeft, kRight}, {kDown}, {kRight}, {}};
    for (int round = 0; round < 9; ++round) {
      for (const auto& held : passes) {
        // All four keys are released first, or an arrow from the pass before would still count as
        // held.
        for (std::uint8_t key : {kUp, kDown, kLeft, kRight}) run.machine.SetKeyDown(key, false);
        for (std::uint8_t key : held) run.machine.SetKeyDown(key, true);
        scroller.ScrollPass(run.view);
      }
    }
    // Up wins over Down, and Left over Right, when both are held. A round therefore makes three
    // steps up and one down, a net 32 rows; nine rounds take 288 off 512. The columns likewise
    // lose 2 a round, from 22 to 4.
    EXPECT_EQ(run.view.row, 512 - 9 * 16 * 2);
    EXPECT_EQ(run.view.column, 22 - 9 * 2);
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 640; ++x) {
        // view.column counts steps of 16 pixels while view.row counts single rows. Places past the
        // picture's last row must read 0.
        ASSERT_EQ(run.machine.Pixel(x, y),
                  test::AtOrZero(picture, 16 * run.view.column + x, run.view.row + y))
            << (direct ? "direct " : "firmware ") << x << "," << y;
      }
    }
    // Index 0 keeps the direct run and index 1 the firmware run, for the comparison after the
    // loop.
    std::vector<std::uint8_t>& screen = screens[direct ? 0 : 1];
    screen.resize(640 * 400);
    run.machine.ExpandIndexed(screen.data());
  }
  EXPECT_EQ(screens[0], screens[1]);
}

// Pictures placed away from the corner, or with doubled lines, scrolled over their whole range
// and back: after every step the screen shows the view, the picture where the line output put it,
// with no strip from another place of the picture.
struct ScrolledCase {
  const char* name;
  int width, height;
  test::Placement at;
};

// The bool picks the kind of shift: true for direct video-memory copies, false for the firmware's
// scroll.
class PlacedPicturesScrolled : public ::testing::TestWithParam<std::tuple<ScrolledCase, bool>> {};

void ExpectView(const Machine& machine, const codec::Picture& picture, const test::Placement& at,
                const ScrollView& view, const char* when) {
  // The whole screen is checked, including the parts outside the picture, because a wrongly filled
  // strip may lie beside the picture as well as in it.
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      ASSERT_EQ(machine.Pixel(x, y),
                test::ViewPixel(picture, at, 16 * view.column + x, view.row + y))
          << when << ": screen " << x << "," << y << " view " << view.column << "," << view.row;
    }
  }
}

TEST_P(PlacedPicturesScrolled, ShowTheSamePictureAfterEveryStep) {
  const auto& [c, direct] = GetParam();
  const codec::Picture picture = MakeBusyPicture(c.width, c.height);
  Machine machine;
  codec::WorkArea area;
  ScreenSink sink(machine);
  test::StartDecode(area, picture, c.at.x, c.at.y);
  // The doubling has to be set before the first line is fed, since it decides how many rows each
  // line takes and so where the picture ends.
  if (c.at.doubled) sink.SetUpScreen(area, codec::kLineDoublingAspect);
  ASSERT_TRUE(area.Decoder().stateFlags & codec::flagStoreKept);
  ASSERT_GT(test::FeedLines(area, sink, picture), 0);
  ExpectView(machine, picture, c.at, ScrollView{}, "decoded");

  Scroller scroller(machine, area, direct);
  ScrollView view;
  scroller.ComputeScrollRange(view);
  scroller.InitialScroll(view);
  // A whole row step can carry the view past maxRow, so the row only has to reach it; the column
  // must meet maxColumn exactly.
  ASSERT_GE(view.row, view.maxRow);
  ASSERT_EQ(view.column, view.maxColumn);
  ExpectView(machine, picture, c.at, view, "initial scroll");
  // Up to the top, left to the edge, then down and right again, one key at a time.
  for (std::uint8_t key : {kUp, kLeft, kDown, kRight}) {
    // Exactly one key is held at a time, and the call also releases the key of the previous
    // direction.
    for (std::uint8_t k : {kUp, kDown, kLeft, kRight}) machine.SetKeyDown(k, k == key);
    for (;;) {
      // The view is copied before the pass, because a pass that leaves both row and column
      // unchanged is the only sign that the edge has been reached.
      const ScrollView before = view;
      scroller.ScrollPass(view);
      if (view.row == before.row && view.column == before.column) break;
      ExpectView(machine, picture, c.at, view, "pass");
    }
  }
  // Down and Right come after Up and Left, so the view must end at the corner where the initial
  // scroll left it.
  EXPECT_GE(view.row, view.maxRow);
  EXPECT_EQ(view.column, view.maxColumn);
}

// Combine runs every placement with both kinds of shift, and the suffix added to the name keeps
// the two apart, as test names within a suite must differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacedPicturesScrolled,
    ::testing::Combine(
        ::testing::Values(ScrolledCase{"Width656At0x50", 656, 300, {0, 50}},
                          ScrolledCase{"Size640x420At0x50", 640, 420, {0, 50}},
                          ScrolledCase{"Size1000x700At100x33", 1000, 700, {100, 33}},
                          ScrolledCase{"UnalignedX", 701, 450, {5, 9}},
                          ScrolledCase{"Width633AtX7", 633, 410, {7, 0}},
                          ScrolledCase{"LeftAndAbove", 900, 600, {-37, -20}},
                          ScrolledCase{"BelowTheScreen", 640, 500, {0, 450}},
                          ScrolledCase{"NarrowTallAtPosition", 200, 700, {300, 40}},
                          ScrolledCase{"Doubled640x200", 640, 200, {0, 0, true}},
                          ScrolledCase{"Doubled640x300", 640, 300, {0, 0, true}},
                          ScrolledCase{"DoubledAtPosition", 670, 260, {11, 25, true}}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "Direct" : "Firmware");
    });

TEST(KeysOnTheMachine, HeldArrowsAndQueuedCharacters) {
  Machine machine;
  machine.SetKeyDown(kUp, true);
  EXPECT_NE(IsKeyDown(machine, kUp), 0);
  EXPECT_EQ(IsKeyDown(machine, kDown), 0);
  // Holding an arrow sets its matrix bit but queues no character, so the character read finds
  // nothing.
  EXPECT_EQ(ReadKeyNoWait(machine), 0);
  machine.QueueCharacter('B');
  EXPECT_EQ(WaitKey(machine), 'B');
  // WaitKey must take the character out of the queue, not just look at it.
  EXPECT_FALSE(machine.CharacterWaiting());
}

}  // namespace
}  // namespace rimo::display
