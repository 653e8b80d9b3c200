// OutputLines and SetUpScreen against the recording firmware: plane rows, batches, the wrap,
// line doubling, the off-screen store's layout, and wide or unaligned pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "display/line_transfer.h"
#include "tests/display_fake_firmware.h"
#include "tests/display_hand_decode.h"
#include "tests/support/case_names.h"

namespace rimo::display {
namespace {

using rimo::test::PrintTo;  // cases print as their names

using test::FakeFirmware;
using test::MakeBusyPicture;
using test::MakePicture;

constexpr std::uint16_t kSmallArea = codec::kStoreParagraph;  // no room for a store

// The rows come in the order they were put, with repeats kept, so comparing the result with Range
// checks order, count and gaps at once. Only y1 is taken, which is enough because the line output
// puts one row at a time.
std::vector<int> PutRows(const FakeFirmware& firmware) {
  std::vector<int> rows;
  for (const auto& put : firmware.puts) rows.push_back(put.request.y1);
  return rows;
}

std::vector<int> Range(int first, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(first + i);
  return values;
}

// Screen pixels (x0..x0+w-1, y) against the picture's row.
void ExpectScreenRow(const FakeFirmware& firmware, const codec::Picture& picture, int imageRow,
                     int screenY, int imageX) {
  for (int c = 0; c < picture.width; ++c) {
    const int x = imageX + c;
    // Pictures may hang over either side of the screen, and those columns have no pixel to read. A
    // failed ASSERT below leaves only this helper; the calling test runs on.
    if (x < 0 || x >= 640) continue;
    ASSERT_EQ(firmware.Pixel(x, screenY), test::At(picture, c, imageRow))
        << "image row " << imageRow << " column " << c << " at screen row " << screenY;
  }
}

struct PlaneRowCase {
  const char* name;
  std::vector<std::uint8_t> colours;  // one line
  int x;
  std::vector<std::uint8_t> planeRows;  // what the put carries: planes 0..3
};

// Each case is a picture of a single line, which keeps the bytes of its one put short enough to
// work out by hand.
class PlaneRows : public ::testing::TestWithParam<PlaneRowCase> {};

TEST_P(PlaneRows, OneLineReachesTheScreenAsPlaneRows) {
  const PlaneRowCase& c = GetParam();
  const int w = static_cast<int>(c.colours.size());
  const codec::Picture picture = MakePicture(w, 1, [&](int x, int) { return c.colours[x]; });
  codec::WorkArea area(kSmallArea);
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  // A height of 1 still takes a whole batch: FeedLines fills the other three lines with junk, and
  // the single put checked next shows that they were not output.
  ASSERT_EQ(test::OutputPicture(area, sink, picture, c.x, 0), 1);
  ASSERT_EQ(firmware.puts.size(), 1u);
  const auto& put = firmware.puts[0];
  EXPECT_EQ(put.request.x1, c.x);
  EXPECT_EQ(put.request.x2, c.x + w - 1);
  EXPECT_EQ(put.request.y1, 0);
  EXPECT_EQ(put.request.y2, 0);
  // The data holds all bytes of plane 0, then those of planes 1, 2 and 3, unlike the store, where
  // the four plane bytes of a group stand together.
  EXPECT_EQ(put.data, c.planeRows);
  ExpectScreenRow(firmware, picture, 0, 0, c.x);
}

// In Width12 the colours 0..11 have low bits 0,1,0,1 and so on, so plane 0 is 01010101b = 0x55
// followed by 0101b in the upper half, 0x50. Plane 3 is set only for colours 8..11, which gives
// 0x00, 0xF0.
INSTANTIATE_TEST_SUITE_P(
    Widths, PlaneRows,
    ::testing::Values(
        // Pixels 8..11 in bits 7..4 of each plane's second byte, bits 3..0 clear.
        PlaneRowCase{"Width12", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0,
                     {0x55, 0x50, 0x33, 0x30, 0x0F, 0x00, 0x00, 0xF0}},
        // No full group: one byte per plane, the five pixels in bits 7..3.
        PlaneRowCase{"Width5", {15, 0, 15, 0, 15}, 0, {0xA8, 0xA8, 0xA8, 0xA8}},
        // Colour 5 = 0101b: bit 7 set in planes 0 and 2 only.
        PlaneRowCase{"Colour5", {5, 0, 0, 0, 0, 0, 0, 0}, 0, {0x80, 0x00, 0x80, 0x00}},
        // An unaligned x: the rows still start with the picture's first pixel.
        PlaneRowCase{"Width12AtX3", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 3,
                     {0x55, 0x50, 0x33, 0x30, 0x0F, 0x00, 0x00, 0xF0}}),
    [](const auto& info) { return info.param.name; });

TEST(OutputLines, HeightTenEndsInTheThirdBatchAfterRowNine) {
  const codec::Picture picture = MakeBusyPicture(16, 10);
  codec::WorkArea area(kSmallArea);
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  test::StartDecode(area, picture, 0, 0);
  // Ten lines go out as 4 + 4 + 2. The third batch must stop after its second line, because its
  // last two hold the junk that FeedLines writes past the picture's end.
  EXPECT_EQ(test::FeedLines(area, sink, picture), 3);
  EXPECT_EQ(PutRows(firmware), Range(0, 10));
  const codec::DecoderLayout& d = area.Decoder();
  EXPECT_EQ(d.linesLeft, 0);
  EXPECT_EQ(d.outputLine, 10);
  for (int y = 0; y < 10; ++y) ExpectScreenRow(firmware, picture, y, y, 0);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(firmware.Pixel(x, 10), 0) << "a line past the end";
}

TEST(OutputLines, WrapIsTestedOncePerBatch) {
  const codec::Picture picture = MakeBusyPicture(16, 8);
  codec::WorkArea area(kSmallArea);
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  test::StartDecode(area, picture, 0, 398);
  codec::DecoderLayout& d = area.Decoder();
  // With 16-pixel lines, 32 bytes skip the two history lines and 64 fill the four new ones. The
  // buffer holds a colour in the upper half of each byte, so 0x30 is colour 3.
  std::memset(d.lineBuffer + 32, 0x30, 64);
  EXPECT_FALSE(sink.OutputLines(area));
  EXPECT_EQ(PutRows(firmware), (std::vector<int>{398, 399, 400, 401}));
  EXPECT_FALSE(d.stateFlags & codec::flagWrapped);
  EXPECT_EQ(d.outputLine, 402);
  firmware.puts.clear();
  // These are the last four of the eight lines, so this call also has to report the end of the
  // picture.
  EXPECT_TRUE(sink.OutputLines(area));
  EXPECT_EQ(PutRows(firmware), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_TRUE(d.stateFlags & codec::flagWrapped);
}

TEST(OutputLines, AskedForTheTransferWordAtEveryBatch) {
  const codec::Picture picture = MakeBusyPicture(8, 12);
  codec::WorkArea area(kSmallArea);
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  ASSERT_EQ(test::OutputPicture(area, sink, picture, 0, 0), 3);
  EXPECT_EQ(firmware.transferQueries, 3);
  ASSERT_EQ(firmware.puts.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    // Puts 0..3 must carry the first word, 4..7 the next and 8..11 the one after. A word asked for
    // once and reused would fail from put 4 on.
    EXPECT_EQ(firmware.puts[i].request.transferWord, firmware.transferWord + i / 4)
        << "put " << i;
  }
}

TEST(OutputLines, MovesTheLastTwoLinesIntoTheHistoryLines) {
  constexpr int w = 10;
  codec::WorkArea area(kSmallArea);
  test::StartDecode(area, MakeBusyPicture(w, 8), 0, 0);
  codec::DecoderLayout& d = area.Decoder();
  // The six lines are two history lines followed by the four of the batch. A pattern of period 16
  // over lines of 10 makes neighbouring lines differ, so a copy from the wrong line is noticed.
  for (int i = 0; i < 6 * w; ++i) d.lineBuffer[i] = static_cast<std::uint8_t>((i % 16) * 16);
  // OutputLines changes the buffer in place, so the bytes to compare with are saved first.
  std::vector<std::uint8_t> before(d.lineBuffer, d.lineBuffer + 6 * w);
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  sink.OutputLines(area);
  // Bytes 40..59, the batch's last two lines, must now also stand at 0..19, while the four lines
  // at 20..59 keep their contents. The next batch is decoded with these history lines above it.
  EXPECT_TRUE(std::equal(d.lineBuffer, d.lineBuffer + 2 * w, before.begin() + 4 * w));
  EXPECT_TRUE(std::equal(d.lineBuffer + 2 * w, d.lineBuffer + 6 * w, before.begin() + 2 * w));
}

// `switchSets` lists the values the display switch is set to, in order; it stays empty when the
// switch is already on.
struct SetUpCase {
  const char* name;
  std::uint16_t aspect;
  std::uint8_t infoByte3;
  std::uint8_t displaySwitch;
  bool doubled;
  std::pair<std::uint16_t, std::uint16_t> size;
  std::vector<std::uint8_t> switchSets;
};

class SetUpScreen : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SetUpScreen, SizeSwitchAndDoubling) {
  const SetUpCase& c = GetParam();
  codec::WorkArea area(kSmallArea);
  FakeFirmware firmware;
  firmware.machineInfo[3] = c.infoByte3;
  firmware.displaySwitch = c.displaySwitch;
  // No decode is started here: SetUpScreen leaves its doubling decision in the decoder layout,
  // where OutputLines finds it later.
  ScreenSink(firmware).SetUpScreen(area, c.aspect);
  EXPECT_EQ(bool(area.Decoder().stateFlags & codec::flagLineDoubling), c.doubled);
  EXPECT_EQ(firmware.screenSizes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{c.size}));
  EXPECT_EQ(firmware.displaySwitchSets, c.switchSets);
}

// Only 0x0102 doubles the lines; the same bytes swapped, 0x0201, do not. Every case but
// LargeScreen and SwitchOff keeps info byte 3 and the switch at 1, so each of those two changes a
// single input.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetUpScreen,
    ::testing::Values(SetUpCase{"Aspect21", 0x0102, 1, 1, true, {640, 400}, {}},
                      SetUpCase{"Aspect12", 0x0201, 1, 1, false, {640, 400}, {}},
                      SetUpCase{"Aspect00", 0x0000, 1, 1, false, {640, 400}, {}},
                      SetUpCase{"LargeScreen", 0x0000, 0, 1, false, {1120, 750}, {}},
                      SetUpCase{"SwitchOff", 0x0000, 1, 0, false, {640, 400}, {1}}),
    [](const auto& info) { return info.param.name; });

TEST(OutputLines, AspectTwoOneShowsEveryLineOnTwoRows) {
  const codec::Picture picture = MakeBusyPicture(640, 200);
  codec::WorkArea area(kSmallArea);
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  test::StartDecode(area, picture, 0, 0);
  // The doubling flag lives in the layout that StartDecode prepares, so SetUpScreen comes after it
  // and before the first line is fed.
  sink.SetUpScreen(area, 0x0102);
  ASSERT_FALSE(area.Decoder().stateFlags & codec::flagStoreKept);
  firmware.puts.clear();
  // 200 lines make 50 batches, and each batch puts its four lines on eight rows, which fills rows
  // 0..399 exactly.
  EXPECT_EQ(test::FeedLines(area, sink, picture), 50);
  EXPECT_EQ(PutRows(firmware), Range(0, 400));
  for (int y = 0; y < 400; ++y) ExpectScreenRow(firmware, picture, y / 2, y, 0);

  // One batch advances the output line by 8.
  test::StartDecode(area, picture, 0, 0);
  sink.SetUpScreen(area, 0x0102);
  sink.OutputLines(area);
  EXPECT_EQ(area.Decoder().outputLine, 8);
}

// Store bytes no decode has written.
constexpr std::uint8_t kUntouched = 0xEE;

// This has to run before the lines are fed. The marker lets ExpectStoreHolds tell a gap that was
// skipped from one that was written.
void MarkStoreUntouched(codec::WorkArea& area) {
  std::memset(area.Store(), kUntouched, area.StoreBytes());
}

// The store, marked untouched before the decode, holds the picture's rows stored from column x
// and nothing past them.
void ExpectStoreHolds(const codec::WorkArea& area, const codec::Picture& picture, int x) {
  const std::vector<std::uint8_t> expected = test::ExpectedStore(picture, x, kUntouched);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The gaps between blocks are compared too, since ExpectedStore fills them with the same
    // marker.
    ASSERT_EQ(area.Store()[i], expected[i]) << "store byte " << i;
  }
  // Reading one byte past the expected contents needs a store larger than the picture takes, so
  // the picture must not fill the store completely.
  EXPECT_EQ(area.Store()[expected.size()], kUntouched) << "written past the store's reserved size";
}

// A 200-line picture wide enough to be stored fills the screen as one without a store does; the
// store keeps each line once.
struct DoubledCase {
  const char* name;
  int width, height;
  int screenRows;  // rows the line output puts before it wraps
};

// The doubling applies to the screen only, so these cases check two different row counts for one
// picture: twice the lines on the screen, each line once in the store.
class DoubledStoredPicture : public ::testing::TestWithParam<DoubledCase> {};

TEST_P(DoubledStoredPicture, ShowsEveryLineOnTwoRowsAndStoresItOnce) {
  const DoubledCase& c = GetParam();
  const codec::Picture picture = MakeBusyPicture(c.width, c.height);
  codec::WorkArea area;
  MarkStoreUntouched(area);
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  test::StartDecode(area, picture, 0, 0);
  sink.SetUpScreen(area, 0x0102);
  ASSERT_TRUE(area.Decoder().stateFlags & codec::flagStoreKept);
  firmware.puts.clear();
  // The batch count depends on the height alone. At 300 lines the doubled rows reach 400 after 50
  // batches, yet the other 25 must still be fed so that the store gets the whole picture.
  EXPECT_EQ(test::FeedLines(area, sink, picture), (c.height + 3) / 4);
  EXPECT_EQ(PutRows(firmware), Range(0, c.screenRows));
  for (int y = 0; y < c.screenRows; ++y) ExpectScreenRow(firmware, picture, y / 2, y, 0);
  ExpectStoreHolds(area, picture, 0);
  // 300 lines advance the output line by 600, and one wrap leaves 200. At 200 lines it ends at
  // exactly 400: the wrap is tested at the start of a batch, and no batch follows.
  EXPECT_EQ(area.Decoder().outputLine, 2 * c.height - (c.height > 200 ? 400 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, DoubledStoredPicture,
                         ::testing::Values(DoubledCase{"Size640x200", 640, 200, 400},
                                           DoubledCase{"Size640x300", 640, 300, 400},
                                           DoubledCase{"Size800x150", 800, 150, 300}),
                         [](const auto& info) { return info.param.name; });

TEST(OutputLines, StoredPictureOf640By800ShowsItsFirst400Rows) {
  const codec::Picture picture = MakeBusyPicture(640, 800);
  codec::WorkArea area;
  MarkStoreUntouched(area);
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  test::StartDecode(area, picture, 0, 0);
  ASSERT_TRUE(area.Decoder().stateFlags & codec::flagStoreKept);
  // All 200 batches are accepted although the screen is full after 100; the rest go to the store
  // alone. Without that stop, rows 400..799 would overwrite the top of the screen.
  EXPECT_EQ(test::FeedLines(area, sink, picture), 200);
  EXPECT_EQ(PutRows(firmware), Range(0, 400));
  for (int y = 0; y < 400; ++y) ExpectScreenRow(firmware, picture, y, y, 0);
  const codec::DecoderLayout& d = area.Decoder();
  EXPECT_TRUE(d.stateFlags & codec::flagWrapped);
  // A block of four 640-pixel rows takes 4 x 320 = 1280 bytes, or 80 paragraphs of 16, and the
  // segment moves on by that much per batch.
  EXPECT_EQ(d.storeSegment, codec::kStoreParagraph + 200 * 80);
  // This checks the helper itself, so that a size mistake in ExpectedStore cannot shorten the
  // comparison that follows.
  ASSERT_EQ(test::ExpectedStore(picture, 0, kUntouched).size(), 200u * 80 * 16);
  ExpectStoreHolds(area, picture, 0);
}

using StoreCase = test::PlacementCase;

class StoreLayout : public ::testing::TestWithParam<StoreCase> {};

// Rows of 4 x ceil(w / 8) bytes, blocks of four rows every ceil(((x mod 8) + w) / 8) paragraphs;
// the gaps between a block's last row and the next block are not written.
TEST_P(StoreLayout, ByteExact) {
  const StoreCase& c = GetParam();
  const codec::Picture picture = MakeBusyPicture(c.width, c.height);
  codec::WorkArea area;
  MarkStoreUntouched(area);
  FakeFirmware firmware;
  // Nothing here looks at the puts, so the fake need not keep them for several hundred rows.
  firmware.recordPuts = false;
  ScreenSink sink(firmware);
  test::StartDecode(area, picture, c.x, c.y);
  ASSERT_TRUE(area.Decoder().stateFlags & codec::flagStoreKept);
  // FeedLines gives -1 when the sink never ends the picture, so a positive count means that the
  // last block was reached.
  ASSERT_GT(test::FeedLines(area, sink, picture), 0);
  ExpectStoreHolds(area, picture, c.x);
  // For Width21AtX5 this is (5 + 21 + 7) / 8 = 4 paragraphs, 64 bytes. Four rows of 3 groups fill
  // 48 of them, leaving a gap of 16. Its 403 lines need 101 blocks, so the segment moves on by
  // 404.
  const int blockStep = ((c.x & 7) + c.width + 7) / 8;
  EXPECT_EQ(area.Decoder().storeSegment,
            codec::kStoreParagraph + (c.height + 3) / 4 * blockStep);
}

// The widths and columns vary the gap after a block: Width640 and Width633AtX7 leave none, while
// Width5AtX6 fills only 16 bytes of a 32-byte block.
INSTANTIATE_TEST_SUITE_P(Cases, StoreLayout,
                         ::testing::Values(StoreCase{"Width640", 640, 404, 0, 0},
                                           StoreCase{"Width12", 12, 402, 0, 0},
                                           StoreCase{"Width21AtX5", 21, 403, 5, 0},
                                           StoreCase{"Width633AtX7", 633, 400, 7, 0},
                                           StoreCase{"Width1280AtX3", 1280, 9, 3, 2},
                                           StoreCase{"Width5AtX6", 5, 401, 6, 10}),
                         [](const auto& info) { return info.param.name; });

// A stored line goes to the screen from its first groups, the put naming just the pixels its plane
// rows carry; the screen then looks as it would without a store.
using ShownCase = test::PlacementCase;

class StoredLinesOnScreen : public ::testing::TestWithParam<ShownCase> {};

// The same picture is decoded twice at the same place, once through the store and once straight to
// the screen, so the second screen serves as the reference for the first.
TEST_P(StoredLinesOnScreen, LookAsTheScreenPathShowsThem) {
  const ShownCase& c = GetParam();
  const codec::Picture picture = MakeBusyPicture(c.width, c.height);
  FakeFirmware stored;
  codec::WorkArea storeArea;
  ScreenSink storeSink(stored);
  test::StartDecode(storeArea, picture, c.x, c.y);
  ASSERT_TRUE(storeArea.Decoder().stateFlags & codec::flagStoreKept);
  ASSERT_GT(test::FeedLines(storeArea, storeSink, picture), 0);

  FakeFirmware plain;
  codec::WorkArea plainArea(kSmallArea);
  ScreenSink plainSink(plain);
  test::StartDecode(plainArea, picture, c.x, c.y);
  // Both store assertions matter: if the two areas took the same path, the comparison of the
  // screens would prove nothing.
  ASSERT_FALSE(plainArea.Decoder().stateFlags & codec::flagStoreKept);
  ASSERT_GT(test::FeedLines(plainArea, plainSink, picture), 0);

  EXPECT_EQ(stored.Screen(), plain.Screen());
  // Only the rows on the screen are compared. Width633AtX7 starts at row 390, so just 10 of its 12
  // lines can be seen.
  for (int y = std::max(c.y, 0); y < std::min(c.y + c.height, 400); ++y) {
    ExpectScreenRow(stored, picture, y - c.y, y, c.x);
  }
  for (const auto& put : stored.puts) {
    const auto& q = put.request;
    // Four planes of whole bytes for the columns named: 633 columns need 80 bytes a plane, 320 in
    // all. That is also the limit checked next, since no put names more than 640 pixels.
    ASSERT_EQ(put.data.size(), 4u * ((q.x2 - q.x1 + 1 + 7) / 8));
    ASSERT_LE(put.data.size(), 320u);
    if (c.x >= 0) {
      EXPECT_EQ(q.x1, c.x);
      // The put is cut to 640 pixels but not to the screen's edge: 1280 pixels at x = 3 name
      // columns 3..642. For a negative x the corners are left to the screen comparison above.
      EXPECT_EQ(q.x2, c.x + std::min(c.width, 640) - 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredLinesOnScreen,
                         ::testing::Values(ShownCase{"Width1280", 1280, 40, 0, 0},
                                           ShownCase{"Width1280AtX3", 1280, 40, 3, 5},
                                           ShownCase{"Width1280LeftOfScreen", 1280, 40, -21, 0},
                                           ShownCase{"Width700AtX100", 700, 12, 100, 0},
                                           ShownCase{"Width640AtX7", 640, 12, 7, 0},
                                           ShownCase{"Width633AtX7", 633, 12, 7, 390},
                                           ShownCase{"Width641", 641, 8, 0, 0},
                                           ShownCase{"Width1000RightOfScreen", 1000, 8, 640, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(OutputLines, NarrowStoredPictureNamesOnlyItsOwnColumns) {
  const codec::Picture picture = MakeBusyPicture(100, 401);
  codec::WorkArea area;
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  test::StartDecode(area, picture, 0, 0);
  ASSERT_TRUE(area.Decoder().stateFlags & codec::flagStoreKept);
  // 401 lines need 101 batches, the last with one real line. That line is stored but not shown,
  // hence 400 puts below.
  ASSERT_EQ(test::FeedLines(area, sink, picture), 101);
  ASSERT_EQ(firmware.puts.size(), 400u);
  for (const auto& put : firmware.puts) {
    EXPECT_EQ(put.request.x1, 0);
    EXPECT_EQ(put.request.x2, 99);
    // 100 pixels take 13 bytes a plane, the last with four unused bits.
    EXPECT_EQ(put.data.size(), 4u * 13);
  }
  for (int y = 0; y < 400; ++y) ExpectScreenRow(firmware, picture, y, y, 0);
  // Column 100 belongs to the same group of eight as the picture's last pixels. It stays 0 only if
  // the put ends at column 99 and the unused bits of that group are not drawn.
  for (int y = 0; y < 400; ++y) EXPECT_EQ(firmware.Pixel(100, y), 0);
}

// Without a store, a line wider than the screen puts only what falls on the screen, so the plane
// buffer never overflows into the line buffer.
struct WideCase {
  const char* name;
  int width, x;
  int x1, x2;  // the put's corners; x2 < x1 when nothing falls on the screen
};

// The small area leaves no store, so each line is converted straight from the line buffer.
class WideScreenPath : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideScreenPath, PutsTheVisiblePartOnly) {
  const WideCase& c = GetParam();
  const codec::Picture picture = MakeBusyPicture(c.width, 8);
  codec::WorkArea area(kSmallArea);
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  ASSERT_EQ(test::OutputPicture(area, sink, picture, c.x, 0), 2);
  // The last batch's conversion left the history lines (rows 6 and 7) alone.
  const std::uint8_t* history = area.Decoder().lineBuffer;
  // The last batch holds rows 4..7, and its last two lines become the history. i / width picks row
  // 6 or 7 and i % width the column; the factor 16 is the scaling FeedLines applies.
  for (int i = 0; i < 2 * c.width; ++i) {
    ASSERT_EQ(history[i], test::At(picture, i % c.width, 6 + i / c.width) * 16)
        << "history byte " << i;
  }
  if (c.x2 < c.x1) {
    // A picture wholly off the screen gives no put at all, yet the two batches counted above show
    // that its decode still runs to the end.
    EXPECT_TRUE(firmware.puts.empty());
    return;
  }
  ASSERT_EQ(firmware.puts.size(), 8u);
  for (const auto& put : firmware.puts) {
    EXPECT_EQ(put.request.x1, c.x1);
    EXPECT_EQ(put.request.x2, c.x2);
  }
  for (int y = 0; y < 8; ++y) ExpectScreenRow(firmware, picture, y, y, c.x);
}

// At x = -1000 the last of 1280 columns falls at -1000 + 1279 = 279. Width600AtX100 is named
// whole, up to 100 + 599 = 699, although the screen ends at 639.
INSTANTIATE_TEST_SUITE_P(Cases, WideScreenPath,
                         ::testing::Values(WideCase{"Width1280", 1280, 0, 0, 639},
                                           WideCase{"Width1280AtX100", 1280, 100, 100, 639},
                                           WideCase{"Width1280AtX5", 1280, 5, 5, 639},
                                           WideCase{"Width1280AtXMinus100", 1280, -100, 0, 639},
                                           WideCase{"Width1280AtXMinus1000", 1280, -1000, 0, 279},
                                           WideCase{"Width700AtX700", 700, 700, 0, -1},
                                           WideCase{"Width641", 641, 0, 0, 639},
                                           WideCase{"Width600AtX100", 600, 100, 100, 699}),
                         [](const auto& info) { return info.param.name; });

TEST(OutputLines, StoreTooSmallForTheNextBlockFallsBackToTheScreen) {
  const codec::Picture picture = MakeBusyPicture(640, 400);
  // A block of this picture takes 80 paragraphs, so the store has room for 40 of its 400 lines.
  codec::WorkArea area(codec::kStoreParagraph + 80 * 10);  // ten blocks
  FakeFirmware firmware;
  ScreenSink sink(firmware);
  test::StartDecode(area, picture, 0, 0);
  // The flag is forced on after StartDecode, so that OutputLines itself has to notice the end of
  // the store.
  area.Decoder().stateFlags |= codec::flagStoreKept;  // as a wrong memory test would
  EXPECT_EQ(test::FeedLines(area, sink, picture), 100);
  EXPECT_FALSE(area.Decoder().stateFlags & codec::flagStoreKept);
  // The whole picture must be there: the change of path after the tenth block may neither lose nor
  // repeat a row.
  for (int y = 0; y < 400; ++y) ExpectScreenRow(firmware, picture, y, y, 0);
}

}  // namespace
}  // namespace rimo::display
