// CaptureLines against the recording firmware: batches of up to four rows, rows past 399 read
// again from the top, pair counts, and the pixels themselves.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "display/line_transfer.h"
#include "tests/display_fake_firmware.h"
#include "tests/support/case_names.h"

namespace rimo::display {
namespace {

using rimo::test::PrintTo;  // cases print as their names

using test::FakeFirmware;

// Captures a known pattern from FakeFirmware through ScreenSource and checks what lands in the
// encoder's line buffer. PaintScreen draws ScreenColour, StartCapture sets the rectangle and the
// row counters in the work area, and CaptureAll calls CaptureLines until endSeen is set. The work
// area carries the state from call to call, so StartCapture has to come before the first capture.
// Expected pixels use the same ScreenColour formula, whose x / 7 term keeps a row from repeating
// every 16 pixels.
std::uint8_t ScreenColour(int x, int y) { return static_cast<std::uint8_t>((x * 5 + y * 3 + x / 7) % 16); }

void PaintScreen(FakeFirmware& firmware) {
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) firmware.SetPixel(x, y, ScreenColour(x, y));
  }
}

void StartCapture(codec::WorkArea& area, int x1, int y1, int width, int height) {
  codec::EncoderLayout& e = area.Encoder();
  e.x1 = static_cast<std::int16_t>(x1);
  e.y1 = static_cast<std::int16_t>(y1);
  e.width = static_cast<std::uint16_t>(width);
  e.height = static_cast<std::uint16_t>(height);
  e.nextRow = static_cast<std::int16_t>(y1);
  e.rowsLeft = static_cast<std::uint16_t>(height);
  e.endSeen = 0;
}

struct Captured {
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<std::uint32_t> pairs;
};

// Runs CaptureLines until the end-seen mark, collecting the rows of every batch.
Captured CaptureAll(codec::WorkArea& area, ScreenSource& source) {
  Captured captured;
  codec::EncoderLayout& e = area.Encoder();
  const int w = e.width;
  while (!e.endSeen) {
    const codec::EncodeSource::Batch batch = source.CaptureLines(area);
    // The new rows start after two history lines, hence a cursor of 2 * w.
    EXPECT_EQ(batch.cursor, 2u * w);
    captured.pairs.push_back(batch.pairs);
    // A batch before the last holds four rows. The last one is worked back from its pairs, which
    // are rounded up: three rows of 9 are 27 pixels in 14 pairs, and 28 / 9 gives 3 again. The
    // division drops the extra pixel only for widths above 1.
    const int rows = e.endSeen ? static_cast<int>(2 * batch.pairs / w) : 4;
    for (int i = 0; i < rows; ++i) {
      const std::uint8_t* line = e.lineBuffer + batch.cursor + i * w;
      // Copied at once, since the next CaptureLines call writes over the same buffer.
      captured.rows.emplace_back(line, line + w);
    }
    // Ends the loop if endSeen is never set; the longest case here, 800 rows, takes 200 batches.
    if (captured.pairs.size() > 1000) break;
  }
  return captured;
}

TEST(CaptureLines, RowsFrom400OnRepeatTheScreenFromTheTop) {
  FakeFirmware firmware;
  PaintScreen(firmware);
  codec::WorkArea area;
  ScreenSource source(firmware);
  StartCapture(area, 0, 0, 640, 800);
  const Captured captured = CaptureAll(area, source);
  ASSERT_EQ(captured.rows.size(), 800u);
  // One get per row is expected, so gets[r] below is the request for row r.
  ASSERT_EQ(firmware.gets.size(), 800u);
  for (int r = 0; r < 800; ++r) {
    const auto& request = firmware.gets[r].request;
    ASSERT_EQ(request.y1, r % 400);
    ASSERT_EQ(request.y2, r % 400);
    EXPECT_EQ(request.x1, 0);
    EXPECT_EQ(request.x2, 639);
    EXPECT_EQ(request.transferWord, 0);
    for (int x = 0; x < 640; ++x) {
      ASSERT_EQ(captured.rows[r][x], ScreenColour(x, r % 400)) << "row " << r << " x " << x;
    }
  }
  EXPECT_EQ(area.Encoder().rowsLeft, 0);
}

struct PairCase {
  const char* name;
  int x1, y1, width, height;
  std::vector<std::uint32_t> pairs;
};

class CaptureBatches : public ::testing::TestWithParam<PairCase> {};

TEST_P(CaptureBatches, PairCountsAndPixels) {
  const PairCase& c = GetParam();
  FakeFirmware firmware;
  PaintScreen(firmware);
  codec::WorkArea area;
  ScreenSource source(firmware);
  StartCapture(area, c.x1, c.y1, c.width, c.height);
  const Captured captured = CaptureAll(area, source);
  EXPECT_EQ(captured.pairs, c.pairs);
  ASSERT_EQ(static_cast<int>(captured.rows.size()), c.height);
  for (int r = 0; r < c.height; ++r) {
    for (int x = 0; x < c.width; ++x) {
      const int sx = c.x1 + x;
      // Columns past 639 count as colour 0 and rows wrap at 400. With x1 = 630 and y1 = 398,
      // columns 10 to 19 are 0 and row 2 is screen row 0.
      const std::uint8_t expected = sx < 640 ? ScreenColour(sx, (c.y1 + r) % 400) : 0;
      ASSERT_EQ(captured.rows[r][x], expected) << "row " << r << " x " << x;
    }
  }
}

// Pairs are rows * width / 2 per batch, rounded up over the whole batch and not per row: seven
// rows of 9 give 36 / 2 = 18, then 27 / 2 = 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureBatches,
    ::testing::Values(PairCase{"ThreeRowsOf640", 0, 0, 640, 3, {960}},
                      PairCase{"OneRowOf5", 0, 0, 5, 1, {3}},
                      PairCase{"FourRowsOf5", 0, 0, 5, 4, {10}},
                      PairCase{"SevenRowsOf9At3", 3, 7, 9, 7, {18, 14}},
                      PairCase{"Width12AtX1", 1, 0, 12, 5, {24, 6}},
                      PairCase{"PastTheRightEdge", 630, 398, 20, 5, {40, 10}},
                      PairCase{"Width1280", 0, 0, 1280, 2, {1280}}),
    [](const auto& info) { return info.param.name; });

TEST(CaptureLines, CopiesTheLastTwoLinesIntoTheHistoryLines) {
  constexpr int w = 6;
  FakeFirmware firmware;
  PaintScreen(firmware);
  codec::WorkArea area;
  ScreenSource source(firmware);
  StartCapture(area, 0, 0, w, 8);
  codec::EncoderLayout& e = area.Encoder();
  source.CaptureLines(area);
  // Four new rows follow the two history lines, so rows 2 and 3 of the picture lie at 4 * w to 6 *
  // w. They are saved here because the second call overwrites them.
  const std::vector<std::uint8_t> lastTwo(e.lineBuffer + 4 * w, e.lineBuffer + 6 * w);
  source.CaptureLines(area);
  EXPECT_TRUE(std::equal(lastTwo.begin(), lastTwo.end(), e.lineBuffer));
  EXPECT_EQ(e.lineBuffer[2 * w], ScreenColour(0, 4));
  EXPECT_TRUE(e.endSeen);
}

TEST(CaptureLines, ThePixelPastAnOddPictureIsColourZero) {
  FakeFirmware firmware;
  PaintScreen(firmware);
  codec::WorkArea area;
  codec::EncoderLayout& e = area.Encoder();
  // Filled with a colour other than 0, so that the zero found past the row must have been written
  // by the capture. The screen's own next pixel, at x = 6, is colour 14 and would fail the test
  // too.
  std::fill(std::begin(e.lineBuffer), std::end(e.lineBuffer), 0x0F);
  ScreenSource source(firmware);
  StartCapture(area, 1, 0, 5, 1);
  const codec::EncodeSource::Batch batch = source.CaptureLines(area);
  EXPECT_EQ(batch.pairs, 3u);
  EXPECT_EQ(e.lineBuffer[batch.cursor + 5], 0);
}

}  // namespace
}  // namespace rimo::display
