// The scroll range, the initial scroll, scroll passes, both ways of shifting the picture and the
// strip redraws from the off-screen store, against the recording firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "display/line_transfer.h"
#include "display/scrolling.h"
#include "tests/display_fake_firmware.h"
#include "tests/display_hand_decode.h"
#include "tests/support/case_names.h"
#include "tests/support/forwarding_firmware.h"

namespace rimo::display {
namespace {

using rimo::test::PrintTo;  // cases print as their names

using platform::key_code::kDown;
using platform::key_code::kLeft;
using platform::key_code::kRight;
using platform::key_code::kUp;
using test::FakeFirmware;
using test::MakeBusyPicture;

constexpr std::uint8_t kOutsideStore = 0xFF;  // reads as colour 15, which no test picture holds

// The screen shows the view from row `row` and column 16 x `column` on: the picture at its place,
// colour 0 past it.
void ExpectWindow(const FakeFirmware& firmware, const codec::Picture& picture,
                  const ScrollView& view, const test::Placement& at = {}) {
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      // Fatal, so one wrong strip reports its first pixel and not thousands of them. It ends this
      // helper, not the test that called it.
      ASSERT_EQ(firmware.Pixel(x, y),
                test::ViewPixel(picture, at, 16 * view.column + x, view.row + y))
          << "screen " << x << "," << y << " view " << view.column << "," << view.row;
    }
  }
}

// Paints the view directly, with the picture's corner at 0, 0. It takes no placement, so it suits
// pictures decoded at the origin.
void DrawWindow(FakeFirmware& firmware, const codec::Picture& picture, const ScrollView& view) {
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      firmware.SetPixel(x, y, test::AtOrZero(picture, 16 * view.column + x, view.row + y));
    }
  }
}

// The store's room is filled with colour 15 before the decode, so a pixel of that colour on the
// screen was read from outside the image.
void ExpectNoColour15(const FakeFirmware& firmware) {
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) ASSERT_NE(firmware.Pixel(x, y), 15) << x << "," << y;
  }
}

// The scroll's calls in order: each shift (whichever way it was made), each put's rectangle and
// each retrace begun, with everything passed on to the fake.
struct Event {
  enum class Kind { kShift, kPut, kRetrace } kind;
  int a = 0, b = 0, c = 0, d = 0;  // shift: rows, pixels; put: x1, y1, x2, y2
  // Compares all five values, so a shift made by video-memory moves (c = 1) is not equal to one
  // made by the firmware (c = 0) until Logical clears the mark.
  friend bool operator==(const Event&, const Event&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Event& e) {
    // Indexed by the kind's value, so the names must keep the order of the enumerators.
    const char* names[] = {"shift", "put", "retrace"};
    return os << names[static_cast<int>(e.kind)] << "(" << e.a << "," << e.b << "," << e.c << ","
              << e.d << ")";
  }
};

// Positive distances move the content up or left, negative ones down or right. The mark in `c`
// stays 0, as for a shift made through the firmware.
Event Shift(int rows, int pixels) { return {Event::Kind::kShift, rows, pixels}; }
Event Put(int x1, int y1, int x2, int y2) { return {Event::Kind::kPut, x1, y1, x2, y2}; }
Event Retrace() { return {Event::Kind::kRetrace}; }

// Stands between the Scroller and the fake, notes the calls in the order they come and forwards
// each one, so the fake's screen and its own records stay complete.
class Recorder final : public rimo::test::ForwardingFirmware {
 public:
  explicit Recorder(FakeFirmware& fake) : ForwardingFirmware(fake) {}
  std::vector<Event> events;

  void PutBlock(const platform::TransferRequest& r, const std::uint8_t* buffer) override {
    events.push_back(Put(r.x1, r.y1, r.x2, r.y2));
    ForwardingFirmware::PutBlock(r, buffer);
  }
  void ScrollScreen(std::int16_t rows, std::int16_t pixels) override {
    events.push_back(Shift(rows, pixels));
    ForwardingFirmware::ScrollScreen(rows, pixels);
  }
  std::uint8_t InPort(std::uint16_t port) override {
    const std::uint8_t value = ForwardingFirmware::InPort(port);
    const bool retrace = port == platform::port::kDisplayStatus && (value & 1);
    // Polling sees a set bit many times in one retrace, so only the change from clear to set is
    // noted. A read of another port also counts as clear here.
    if (retrace && !inRetrace_) events.push_back(Retrace());
    inRetrace_ = retrace;
    return value;
  }
  // A run of row moves is one shift, named by its first move's distance.
  void MoveVram(std::uint16_t to, std::uint16_t from, std::size_t count, bool backward) override {
    // A direct shift is over a thousand moves, one per plane and row, which are folded into one
    // event. The run ends when a put or a retrace is noted, so two direct shifts with nothing
    // between them would count as one.
    const bool continues = !events.empty() && events.back().kind == Event::Kind::kShift &&
                           events.back().c == 1;
    if (!continues) {
      // The sign gives the direction: content moved right goes from byte 0 to byte 2, a distance
      // of -2, which is -16 pixels; 16 rows down is -1280, which is -16 rows.
      const int distance = from - to;  // 16 rows up is 1280 bytes, 16 pixels left 2 bytes
      Event shift = distance % 80 == 0 ? Shift(distance / 80, 0) : Shift(0, 8 * distance);
      shift.c = 1;  // made by video-memory moves
      events.push_back(shift);
    }
    ForwardingFirmware::MoveVram(to, from, count, backward);
  }

 private:
  // Kept between reads, so that a retrace spread over several reads is noted once.
  bool inRetrace_ = false;
};

// The events with the direct moves' mark dropped, so that both ways of shifting compare.
std::vector<Event> Logical(std::vector<Event> events) {
  for (Event& e : events) {
    if (e.kind == Event::Kind::kShift) e.c = 0;
  }
  return events;
}

// A picture decoded at (x, y) onto the fake screen, with a work area just large enough for its
// store; the store's room is filled with colour 15 first, so any read past the image shows.
struct Decoded {
  // The store is sized for the picture plus its offset inside a group of eight pixels: at x = 5 a
  // width of 641 needs room for 646, and x = -45 has the offset 3. The picture is decoded straight
  // to the fake, past the recorder, so `events` starts empty.
  Decoded(const codec::Picture& picture, int x, int y, bool directVram)
      : picture(picture),
        area(static_cast<std::uint16_t>(
            codec::kStoreParagraph +
            codec::StoreParagraphsFor(picture.height, (x & 7) + picture.width))),
        scroller(recorder, area, directVram) {
    // Must come before the decode, which overwrites the image's part of the store and leaves
    // colour 15 around it.
    if (area.Store() != nullptr) std::memset(area.Store(), kOutsideStore, area.StoreBytes());
    firmware.recordPuts = false;
    ScreenSink sink(firmware);
    EXPECT_GT(test::OutputPicture(area, sink, picture, x, y), 0);
    // Without a kept store there is no scroll range, and the tests built on this would have
    // nothing to scroll.
    EXPECT_TRUE(area.Decoder().stateFlags & codec::flagStoreKept);
    // Recording starts here, so `puts` holds the strips the scroller draws and none of the
    // decode's own lines.
    firmware.recordPuts = true;
    firmware.putCount = 0;
    // Taken after the decode has finished with the request, as the state that later puts are
    // compared with.
    decodedRequest = area.Decoder().transferRequest;
  }

  // Every put since the decode went through the request the decode left, only its corners
  // changed.
  void ExpectRequestKeptButCorners() const {
    for (const FakeFirmware::Block& put : firmware.puts) {
      EXPECT_EQ(put.request.bufferOffset, decodedRequest.bufferOffset);
      EXPECT_EQ(put.request.bufferSegment, decodedRequest.bufferSegment);
      EXPECT_EQ(put.request.transferWord, decodedRequest.transferWord);
    }
  }

  codec::Picture picture;
  FakeFirmware firmware;
  // The order of these members matters: the recorder needs the fake, and the scroller needs the
  // recorder and the work area, so each is declared after what it refers to.
  Recorder recorder{firmware};
  codec::WorkArea area;
  Scroller scroller;
  platform::TransferRequest decodedRequest;
};

// A work area described by size and position, and the range it must give. A picture without a
// store has the range 0, 0 whatever its size.
struct RangeCase {
  const char* name;
  int width, height, x, y;
  bool stored;
  int maxRow, maxColumn;
  bool doubled = false;  // the 200-line mark: the range counts twice the lines
};

class ScrollRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ScrollRange, FromTheWorkArea) {
  const RangeCase& c = GetParam();
  codec::WorkArea area(codec::kStoreParagraph);
  codec::DecoderLayout& d = area.Decoder();
  d.imageWidth = static_cast<std::uint16_t>(c.width);
  d.imageHeight = static_cast<std::uint16_t>(c.height);
  d.imageX = static_cast<std::int16_t>(c.x);
  d.imageY = static_cast<std::int16_t>(c.y);
  d.stateFlags = c.stored ? codec::flagStoreKept : 0;
  if (c.doubled) d.stateFlags |= codec::flagLineDoubling;
  FakeFirmware firmware;
  // The range starts at 99, 99, which no case expects, so a value left unset would fail.
  ScrollView view{3, 4, 99, 99};
  Scroller(firmware, area, true).ComputeScrollRange(view);
  EXPECT_EQ(view.maxRow, c.maxRow);
  EXPECT_EQ(view.maxColumn, c.maxColumn);
}

// Rows are y + height - 400 and columns (x + width - 640) / 16 truncated, neither below 0. At -32,
// -16 a 1280 x 800 picture gives 384 rows and 608 / 16 = 38 columns. Doubling applies to the
// height but not to y: 2 x 250 + 10 - 400 = 110. The two tallest cases both expect 32336 instead
// of the 65135 and 79600 the sums would give.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollRange,
    ::testing::Values(RangeCase{"Width656", 656, 400, 0, 0, true, 0, 1},
                      RangeCase{"Width648", 648, 400, 0, 0, true, 0, 0},
                      RangeCase{"Size640x800", 640, 800, 0, 0, true, 400, 0},
                      RangeCase{"Size1280x400", 1280, 400, 0, 0, true, 0, 40},
                      RangeCase{"NoStore", 1280, 800, 0, 0, false, 0, 0},
                      RangeCase{"PositionCounts", 640, 800, 16, 8, true, 408, 1},
                      RangeCase{"NarrowAndTall", 600, 810, 0, 0, true, 410, 0},
                      RangeCase{"QuotientTowardZero", 633, 400, 7, 0, true, 0, 0},
                      RangeCase{"QuotientTruncated", 1279, 400, 0, 0, true, 0, 39},
                      RangeCase{"NegativePosition", 1280, 800, -32, -16, true, 384, 38},
                      RangeCase{"FarLeftHasNone", 1280, 800, -700, -500, true, 0, 0},
                      RangeCase{"ShortAndWide", 1280, 10, 0, 0, true, 0, 40},
                      RangeCase{"TallerThan16Bits", 8, 65535, 0, 0, true, 32336, 0},
                      RangeCase{"Doubled640x200", 640, 200, 0, 0, true, 0, 0, true},
                      RangeCase{"Doubled640x300", 640, 300, 0, 0, true, 200, 0, true},
                      RangeCase{"DoubledAtPosition", 656, 250, 16, 10, true, 110, 2, true},
                      RangeCase{"DoubledWithoutStore", 640, 300, 0, 0, false, 0, 0, true},
                      RangeCase{"DoubledTallerThan16Bits", 8, 40000, 0, 0, true, 32336, 0, true}),
    [](const auto& info) { return info.param.name; });

// Steps expected from the start to the end of the range, each of 16 rows or one column of 16
// pixels.
struct InitialCase {
  const char* name;
  int width, height;
  int rowSteps, columnSteps;
};

// The flag picks how the picture is shifted: true for video-memory moves, false for the firmware's
// scroll.
class InitialScrollCases
    : public ::testing::TestWithParam<std::tuple<InitialCase, bool>> {};

// One step's calls: the shift, then the uncovered strip put back, 16 rows of 640 pixels at row y
// or 400 rows of 16 pixels at column x.
void AddRowStep(std::vector<Event>& events, int rows, int y) {
  events.push_back(Shift(rows, 0));
  // The row strip goes out as sixteen puts of one line each, whereas the column strip below is a
  // single put of its full height.
  for (int i = 0; i < 16; ++i) events.push_back(Put(0, y + i, 639, y + i));
}
void AddColumnStep(std::vector<Event>& events, int pixels, int x) {
  events.push_back(Shift(0, pixels));
  events.push_back(Put(x, 0, x + 15, 399));
}

TEST_P(InitialScrollCases, GlidesDownThenRightOneStepPerRetrace) {
  // Each picture runs in both forms against the same expected events.
  const auto& [c, direct] = GetParam();
  Decoded decoded(MakeBusyPicture(c.width, c.height), 0, 0, direct);
  FakeFirmware& firmware = decoded.firmware;
  ScrollView view{32, 7};  // the scroll starts from row 0, column 0 whatever the view held
  decoded.scroller.ComputeScrollRange(view);
  decoded.scroller.InitialScroll(view);
  // The rows may end past the range, because the last step is a whole one: height 810 gives 410
  // rows, so 26 steps to row 416. Columns are whole steps already: width 1000 gives 360 / 16 = 22.
  EXPECT_EQ(view.row, 16 * c.rowSteps);
  EXPECT_EQ(view.column, c.columnSteps);
  // Every step waits for its own retrace once it is drawn: down first, then right.
  std::vector<Event> expected;
  for (int k = 0; k < c.rowSteps; ++k) {
    // Moving down uncovers the bottom 16 rows, from 400 - 16 = 384.
    AddRowStep(expected, 16, 384);
    expected.push_back(Retrace());
  }
  for (int k = 0; k < c.columnSteps; ++k) {
    // Moving right uncovers the last 16 pixels, from 640 - 16 = 624.
    AddColumnStep(expected, 16, 624);
    expected.push_back(Retrace());
  }
  // The mark of the direct moves is dropped for this comparison and checked by itself in the loop
  // after it.
  EXPECT_EQ(Logical(decoded.recorder.events), expected);
  for (const Event& e : decoded.recorder.events) {
    if (e.kind == Event::Kind::kShift) {
      ASSERT_EQ(e.c, direct ? 1 : 0);
    }
  }
  if (direct) {
    EXPECT_TRUE(firmware.scrolls.empty());
    // Four planes, with 384 rows moved for a step down (400 less the 16 uncovered) and 400 for a
    // step right. For 1000 x 500 that is 4 x (384 x 7 + 400 x 22) = 45952 moves.
    EXPECT_EQ(firmware.vramMoves.size(), 4u * (384 * c.rowSteps + 400 * c.columnSteps));
  } else {
    EXPECT_TRUE(firmware.vramMoves.empty());
  }
  decoded.ExpectRequestKeptButCorners();
  // Each shift builds on the screen the previous one left, so an error in any step would still be
  // visible in the final picture.
  ExpectWindow(firmware, decoded.picture, view);
  EXPECT_EQ(firmware.vramFaults, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitialScrollCases,
    ::testing::Combine(::testing::Values(InitialCase{"Size640x800", 640, 800, 25, 0},
                                         InitialCase{"Size1280x400", 1280, 400, 0, 40},
                                         InitialCase{"Size656x400", 656, 400, 0, 1},
                                         InitialCase{"MaxRowNotMultipleOf16", 640, 810, 26, 0},
                                         InitialCase{"Size1000x500", 1000, 500, 7, 22}),
                       ::testing::Bool()),
    [](const auto& info) {
      // The suffix keeps the names apart, since each picture appears twice and test names within a
      // suite must be unique.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "Direct" : "Firmware");
    });

// The arrows held, the view before and after one pass, and the shifts expected as pairs of rows
// and pixels; an empty list means that the pass does nothing.
struct PassCase {
  const char* name;
  std::vector<std::uint8_t> held;
  ScrollView start;
  ScrollView end;
  std::vector<std::pair<std::int16_t, std::int16_t>> scrolls;
};

class ScrollPassCases : public ::testing::TestWithParam<PassCase> {};

TEST_P(ScrollPassCases, AtMostOneStepEachWay) {
  const PassCase& c = GetParam();
  Decoded decoded(MakeBusyPicture(1280, 800), 0, 0, false);
  FakeFirmware& firmware = decoded.firmware;
  ScrollView view = c.start;
  // Fills in the range and has to leave the row and column of the start alone, as the end position
  // is checked against them.
  decoded.scroller.ComputeScrollRange(view);
  ASSERT_EQ(view.maxRow, 400);
  ASSERT_EQ(view.maxColumn, 40);
  // A step redraws just the strip it uncovers and shifts the rest, so the screen must already show
  // the starting view; the decode left it at row 0, column 0.
  DrawWindow(firmware, decoded.picture, view);
  for (std::uint8_t key : c.held) firmware.HoldKey(key, true);
  decoded.scroller.ScrollPass(view);
  EXPECT_EQ(view.row, c.end.row);
  EXPECT_EQ(view.column, c.end.column);
  // Each step shifts, then redraws the strip it uncovered; a pass never waits for a retrace.
  std::vector<Event> expected;
  // The vertical step comes first with its strip, then the horizontal one. The sign picks the
  // uncovered edge: the bottom or right for a positive distance, the top or left for a negative
  // one.
  for (const auto& [rows, pixels] : c.scrolls) {
    if (rows != 0) AddRowStep(expected, rows, rows > 0 ? 384 : 0);
    if (pixels != 0) AddColumnStep(expected, pixels, pixels > 0 ? 624 : 0);
  }
  // Compared without Logical: this picture is set up for firmware shifts, so the mark must be 0 as
  // well.
  EXPECT_EQ(decoded.recorder.events, expected);
  EXPECT_EQ(firmware.retraceReads, 0);
  decoded.ExpectRequestKeptButCorners();
  ExpectWindow(firmware, decoded.picture, view);
}

// Up wins over down, and left over right, as long as there is room: with both held, row 32 goes to
// 16. At row 0 up cannot move, so down takes effect and the row becomes 16. The two directions are
// decided apart, so one pass can make a step in each.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollPassCases,
    ::testing::Values(
        PassCase{"NothingHeld", {}, {32, 5}, {32, 5}, {}},
        PassCase{"UpAndDownAtRowZeroMovesDown", {kUp, kDown}, {0, 5}, {16, 5}, {{16, 0}}},
        PassCase{"UpAndDownMidRangeMovesUp", {kUp, kDown}, {32, 5}, {16, 5}, {{-16, 0}}},
        PassCase{"LeftAndRightMidRangeMovesLeft", {kLeft, kRight}, {32, 5}, {32, 4}, {{0, -16}}},
        PassCase{"LeftAndRightAtColumnZeroMovesRight", {kLeft, kRight}, {32, 0}, {32, 1},
                 {{0, 16}}},
        PassCase{"UpAtTheTop", {kUp}, {0, 5}, {0, 5}, {}},
        PassCase{"LeftAtTheLeftEdge", {kLeft}, {32, 0}, {32, 0}, {}},
        PassCase{"DownAtTheBottom", {kDown}, {400, 5}, {400, 5}, {}},
        PassCase{"RightAtTheRightEdge", {kRight}, {32, 40}, {32, 40}, {}},
        PassCase{"DownAndRight", {kDown, kRight}, {0, 0}, {16, 1}, {{16, 0}, {0, 16}}},
        PassCase{"UpAndLeft", {kUp, kLeft}, {400, 40}, {384, 39}, {{-16, 0}, {0, -16}}},
        PassCase{"AllFourMidRange", {kUp, kDown, kLeft, kRight}, {32, 5}, {16, 4},
                 {{-16, 0}, {0, -16}}}),
    [](const auto& info) { return info.param.name; });

// A direction without a range never steps, wherever the view stands; without a store there is
// no range at all.
struct NoRangeCase {
  const char* name;
  int width, height;
  bool stored;
  ScrollView start;
};

class ScrollPassWithoutRange : public ::testing::TestWithParam<NoRangeCase> {};

// Holds all four arrows, with the view put where a step back would be possible if the range were
// not looked at.
TEST_P(ScrollPassWithoutRange, HeldArrowsDoNothing) {
  const NoRangeCase& c = GetParam();
  codec::WorkArea area(codec::kStoreParagraph);
  codec::DecoderLayout& d = area.Decoder();
  d.imageWidth = static_cast<std::uint16_t>(c.width);
  d.imageHeight = static_cast<std::uint16_t>(c.height);
  d.stateFlags = c.stored ? codec::flagStoreKept : 0;
  FakeFirmware firmware;
  Recorder recorder(firmware);
  Scroller scroller(recorder, area, true);
  ScrollView view;
  scroller.ComputeScrollRange(view);
  const bool rows = view.maxRow > 0, columns = view.maxColumn > 0;
  if (c.stored) {
    // Guards the cases themselves: with a range both ways, or neither, the checks below would
    // prove nothing about the missing one.
    ASSERT_NE(rows, columns);  // one way has a range, the other none
  }
  scroller.InitialScroll(view);
  // A copy taken before the passes, so that a failure without a store tells whether the initial
  // scroll or a pass caused it.
  const std::vector<Event> initial = recorder.events;
  // InitialScroll has moved the view, so the start is set again, at a row and column outside the
  // missing range.
  view.row = c.start.row;
  view.column = c.start.column;
  for (std::uint8_t key : {kUp, kDown, kLeft, kRight}) firmware.HoldKey(key, true);
  for (int pass = 0; pass < 3; ++pass) scroller.ScrollPass(view);
  if (!rows) {
    EXPECT_EQ(view.row, c.start.row);
  }
  if (!columns) {
    EXPECT_EQ(view.column, c.start.column);
  }
  for (const Event& e : recorder.events) {
    // Puts and retraces are passed over, as the direction that does have a range may cause them.
    if (e.kind != Event::Kind::kShift) continue;
    // An event's `a` holds the rows and `b` the pixels, so each must be 0 where its direction has
    // no range.
    EXPECT_TRUE(rows || e.a == 0) << e;
    EXPECT_TRUE(columns || e.b == 0) << e;
  }
  if (!c.stored) {
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(initial.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollPassWithoutRange,
    ::testing::Values(NoRangeCase{"WideHasNoRows", 1280, 400, true, {32, 3}},
                      NoRangeCase{"TallHasNoColumns", 640, 800, true, {32, 3}},
                      NoRangeCase{"NoStore", 1280, 800, false, {32, 3}}),
    [](const auto& info) { return info.param.name; });

// The direct video-memory shifts: per row, planes 0..3 selected in turn, then the move.
struct ShiftCase {
  const char* name;
  void (Scroller::*shift)();
  int rows;
  FakeFirmware::VramMove first;  // plane 0's move of the first row
  FakeFirmware::VramMove last;   // plane 3's move of the last row
};

class DirectShifts : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(DirectShifts, MoveEveryPlaneOfEveryRow) {
  const ShiftCase& c = GetParam();
  codec::WorkArea area(codec::kStoreParagraph);
  FakeFirmware firmware;
  Scroller scroller(firmware, area, true);
  (scroller.*c.shift)();
  // Fatal, since `front` and `back` below need a list that is not empty.
  ASSERT_EQ(static_cast<int>(firmware.vramMoves.size()), 4 * c.rows);
  EXPECT_TRUE(firmware.scrolls.empty());
  // One select value per plane, in plane order; the index i % 4 holds because each row makes
  // exactly four moves.
  const std::uint8_t selects[4] = {0x01, 0x42, 0x84, 0xC8};
  for (std::size_t i = 0; i < firmware.vramMoves.size(); ++i) {
    const auto& move = firmware.vramMoves[i];
    ASSERT_EQ(move.planeSelect, selects[i % 4]) << "move " << i;
    ASSERT_EQ(move.count, c.first.count);
    ASSERT_EQ(move.backward, c.first.backward);
    // Moves of one row share their places; rows follow at 80-byte steps.
    const auto& rowFirst = firmware.vramMoves[i - i % 4];
    ASSERT_EQ(move.to, rowFirst.to);
    ASSERT_EQ(move.from, rowFirst.from);
    if (i >= 4) {
      // Source and target rows overlap, so the order matters. Content going up is moved from the
      // top row down, content going down from the bottom row up; the other way round, rows would
      // be overwritten before they were read.
      const int step = c.first.to < c.last.to ? 80 : -80;
      ASSERT_EQ(move.to - firmware.vramMoves[i - 4].to, step);
    }
  }
  const auto& first = firmware.vramMoves.front();
  const auto& last = firmware.vramMoves.back();
  EXPECT_EQ(first.to, c.first.to);
  EXPECT_EQ(first.from, c.first.from);
  EXPECT_EQ(last.planeSelect, 0xC8);
  EXPECT_EQ(last.to, c.last.to);
  EXPECT_EQ(last.from, c.last.from);
  EXPECT_EQ(firmware.vramFaults, 0);
}

// A row is 80 bytes. Up and down move 400 - 16 = 384 rows by 16 x 80 = 1280 bytes; left and right
// move 80 - 2 = 78 bytes of all 400 rows by 2 bytes. Down and right copy backward, as the target
// lies above the source in memory.
INSTANTIATE_TEST_SUITE_P(
    Shifts, DirectShifts,
    ::testing::Values(
        ShiftCase{"Up", &Scroller::ShiftContentUp, 384, {0x01, 0, 1280, 80, false},
                  {0xC8, 383 * 80, 399 * 80, 80, false}},
        ShiftCase{"Down", &Scroller::ShiftContentDown, 384, {0x01, 399 * 80, 383 * 80, 80, true},
                  {0xC8, 16 * 80, 0, 80, true}},
        ShiftCase{"Left", &Scroller::ShiftContentLeft, 400, {0x01, 0, 2, 78, false},
                  {0xC8, 399 * 80, 399 * 80 + 2, 78, false}},
        ShiftCase{"Right", &Scroller::ShiftContentRight, 400,
                  {0x01, 399 * 80 + 2, 399 * 80, 78, true}, {0xC8, 2, 0, 78, true}}),
    [](const auto& info) { return info.param.name; });

TEST(Shifts, ThroughTheFirmwareBySixteenRowsOrPixels) {
  codec::WorkArea area(codec::kStoreParagraph);
  FakeFirmware firmware;
  Scroller scroller(firmware, area, false);
  scroller.ShiftContentUp();
  scroller.ShiftContentDown();
  scroller.ShiftContentLeft();
  scroller.ShiftContentRight();
  // The firmware takes the same signs the recorder uses: positive for content going up or left.
  EXPECT_EQ(firmware.scrolls, (std::vector<std::pair<std::int16_t, std::int16_t>>{
                                  {16, 0}, {-16, 0}, {0, 16}, {0, -16}}));
  EXPECT_TRUE(firmware.vramMoves.empty());
}

// One matrix per ScrollPass: the arrows held in that pass.
std::vector<std::vector<std::uint8_t>> KeySequence() {
  // For the 1000 x 700 picture the range is 300 rows and 22 columns. The view goes to 96, 6, then
  // 48, 6, then 112, 2, and all four arrows take it to 96, 1. The thirty passes run into both
  // limits at 304, 22, because row 288 is still below 300 and allows one more whole step. Three
  // steps back end at 256, 19.
  std::vector<std::vector<std::uint8_t>> passes;
  for (int i = 0; i < 6; ++i) passes.push_back({kDown, kRight});
  for (int i = 0; i < 3; ++i) passes.push_back({kUp});
  for (int i = 0; i < 4; ++i) passes.push_back({kLeft, kDown});
  passes.push_back({kUp, kDown, kLeft, kRight});
  for (int i = 0; i < 30; ++i) passes.push_back({kDown, kRight});
  for (int i = 0; i < 3; ++i) passes.push_back({kUp, kLeft});
  return passes;
}

TEST(ScrollPass, DirectAndFirmwareShiftsLeaveTheSamePicture) {
  const codec::Picture picture = MakeBusyPicture(1000, 700);
  Decoded direct(picture, 0, 0, true);
  Decoded firmware(picture, 0, 0, false);
  for (Decoded* decoded : {&direct, &firmware}) {
    ScrollView view;
    decoded->scroller.ComputeScrollRange(view);
    for (const auto& held : KeySequence()) {
      // Keys stay held in the fake until cleared, so those of the last pass must go before the
      // next are set.
      decoded->firmware.keyMatrix.fill(0);
      for (std::uint8_t key : held) decoded->firmware.HoldKey(key, true);
      decoded->scroller.ScrollPass(view);
    }
    EXPECT_EQ(view.row, 256);
    EXPECT_EQ(view.column, 19);
    ExpectWindow(decoded->firmware, picture, view);
  }
  // Shows that each of the two really took its own way of shifting; otherwise the equal screens
  // would say little.
  EXPECT_FALSE(direct.firmware.vramMoves.empty());
  EXPECT_TRUE(firmware.firmware.vramMoves.empty());
  EXPECT_EQ(direct.firmware.Screen(), firmware.firmware.Screen());
}

// Pictures whose strips reach past their last row or plane group, at several positions.
using BoundsCase = test::PlacementCase;

class RedrawBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(RedrawBounds, StripsReadOnlyTheImageAndShowColourZeroPastIt) {
  const BoundsCase& c = GetParam();
  Decoded decoded(MakeBusyPicture(c.width, c.height), c.x, c.y, false);
  const codec::Picture& picture = decoded.picture;
  FakeFirmware& firmware = decoded.firmware;
  Scroller& scroller = decoded.scroller;

  // Every strip the range can reach, and some it cannot, in view rows and columns: the picture's
  // corner stands at its position.
  const test::Placement at{c.x, c.y};
  // The strip checks below draw over the screen, so a copy is kept for the scroll at the end.
  const std::vector<std::uint8_t> decodedScreen = firmware.Screen();
  // A column that starts past the right edge: for width 320 at x = 0 it is 335 / 16 + 1 = 21,
  // which begins at pixel 336.
  const int lastColumn = (c.x + c.width + 15) / 16 + 1;
  for (int column : {-2, 0, 1, lastColumn / 2, lastColumn - 40, lastColumn}) {
    // Above the picture, at its top, at rows that are no multiple of 16, the last full strip, a
    // strip with three lines of picture left, and one wholly below it.
    for (int row : {-20, 0, 3, 17, c.y + c.height - 16, c.y + c.height - 3, c.y + c.height + 5}) {
      // The first two arguments say which part of the view to draw, the last two where it goes on
      // the screen: here the top left corner, for the column strip x = 624.
      scroller.RedrawRowStrip(static_cast<std::int16_t>(column), static_cast<std::int16_t>(row),
                              0, 0);
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 640; ++x) {
          ASSERT_EQ(firmware.Pixel(x, y), test::ViewPixel(picture, at, 16 * column + x, row + y))
              << "row strip " << column << "," << row << " at " << x << "," << y;
        }
      }
      scroller.RedrawColumnStrip(static_cast<std::int16_t>(column),
                                 static_cast<std::int16_t>(row), 624, 0);
      // The column strip covers all 400 rows, so for a short picture most of it must come out as
      // colour 0.
      for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 16; ++x) {
          ASSERT_EQ(firmware.Pixel(624 + x, y),
                    test::ViewPixel(picture, at, 16 * column + x, row + y))
              << "column strip " << column << "," << row << " at " << x << "," << y;
        }
      }
    }
  }

  // The whole range, back and forth, from the screen the decode left.
  for (int y = 0; y < 400; ++y) {
    // Puts back what the decode drew, because InitialScroll shifts what is on the screen and does
    // not redraw the whole view.
    for (int x = 0; x < 640; ++x) firmware.SetPixel(x, y, decodedScreen[y * 640 + x]);
  }
  ScrollView view;
  scroller.ComputeScrollRange(view);
  scroller.InitialScroll(view);
  ExpectNoColour15(firmware);
  // Thirty passes up and left, then thirty down and right. A shorter way ends early and the
  // remaining passes push against the limit: 320 x 800 is back at row 0 after 400 / 16 = 25 steps.
  for (int pass = 0; pass < 60; ++pass) {
    firmware.keyMatrix.fill(0);
    firmware.HoldKey(pass < 30 ? kUp : kDown, true);
    firmware.HoldKey(pass < 30 ? kLeft : kRight, true);
    scroller.ScrollPass(view);
  }
  ExpectNoColour15(firmware);
  // Checked with the placement, since the picture's corner stands at its decode position and not
  // at the view's origin.
  ExpectWindow(firmware, picture, view, at);
}

// The sizes and positions put the edges of the picture off the steps of 8 pixels and 16 rows,
// inside the screen, and left of, above or below it. At y = 450 the first screen shows none of the
// picture: the range is 550 rows, and 35 steps bring it into view.
INSTANTIATE_TEST_SUITE_P(Cases, RedrawBounds,
                         ::testing::Values(BoundsCase{"NarrowTall", 320, 800, 0, 0},
                                           BoundsCase{"NarrowTallAtPosition", 100, 900, 8, 16},
                                           BoundsCase{"ShortWide", 1280, 10, 0, 0},
                                           BoundsCase{"ShortWideAtPosition", 1000, 50, 24, 300},
                                           BoundsCase{"MaxRowNotMultipleOf16", 650, 810, 0, 0},
                                           BoundsCase{"UnalignedX", 641, 500, 5, 0},
                                           BoundsCase{"UnalignedXWide", 703, 405, 3, 7},
                                           BoundsCase{"OddWidth", 13, 1203, 0, 0},
                                           BoundsCase{"LeftAndAbove", 900, 600, -45, -30},
                                           BoundsCase{"BelowTheScreen", 640, 500, 0, 450}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rimo::display
