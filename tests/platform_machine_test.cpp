// The emulated machine against a plain pixel model: block transfers with clipping and any x,
// the plane-select register, video-memory moves, scrolling, ports, keys and change tracking.
#include "platform/machine/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace rimo::platform {
namespace {

constexpr int kW = kScreenWidth;
constexpr int kH = kScreenHeight;

// The screen as one colour per pixel, the model the machine is checked against.
using Model = std::vector<std::uint8_t>;

// Every colour lies in 0 to 15, one bit for each of the four planes. The callers seed the
// generator with a constant, so a failing picture comes back on the next run.
Model RandomModel(std::mt19937& rng) {
  Model model(Machine::kScreenPixels);
  for (auto& c : model) c = static_cast<std::uint8_t>(rng() & 15);
  return model;
}

// Reads the whole screen back in the order of Model, row after row, so that a test can compare
// picture and model with a single EXPECT_EQ.
Model Screen(const Machine& machine) {
  Model out(Machine::kScreenPixels);
  machine.ExpandIndexed(out.data());
  return out;
}

// Off the screen the answer is colour 0. The range check has to come before the lookup: x = -1 on
// row 5 would otherwise give the last pixel of row 4.
std::uint8_t ModelAt(const Model& model, int x, int y) {
  if (x < 0 || x >= kW || y < 0 || y >= kH) return 0;
  return model[y * kW + x];
}

// Both corners belong to the rectangle, so Rect(3, 10, 3, 10) is one pixel. The coordinates narrow
// to 16 bits, which holds every value used in these tests.
TransferRequest Rect(int x1, int y1, int x2, int y2) {
  TransferRequest r;
  r.x1 = static_cast<std::int16_t>(x1);
  r.y1 = static_cast<std::int16_t>(y1);
  r.x2 = static_cast<std::int16_t>(x2);
  r.y2 = static_cast<std::int16_t>(y2);
  return r;
}

// The corners are inclusive, hence the + 1; the + 7 rounds up to whole bytes. From x 0 to 636 is
// 637 pixels, 644 / 8 = 80 bytes, with 3 padding bits at the end of the row.
int RowBytes(const TransferRequest& r) { return (r.x2 - r.x1 + 1 + 7) / 8; }
int Rows(const TransferRequest& r) { return r.y2 - r.y1 + 1; }

// Pixel i of row j in the planar buffer of a request.
std::uint8_t BufferPixel(const std::vector<std::uint8_t>& buffer, const TransferRequest& r, int i,
                         int j) {
  // The buffer holds all rows of plane 0, then all rows of plane 1, and so on. Each plane gives
  // one bit of the colour, plane 0 the lowest.
  std::uint8_t colour = 0;
  for (int p = 0; p < 4; ++p) {
    // With 2 rows of 3 bytes, row 1 of plane 2 starts at byte (2 * 2 + 1) * 3 = 15.
    const std::uint8_t byte = buffer[(p * Rows(r) + j) * RowBytes(r) + i / 8];
    colour |= static_cast<std::uint8_t>(((byte >> (7 - i % 8)) & 1) << p);
  }
  return colour;
}

// The padding bits are random as well, so a PutBlock that drew them would disturb pixels right of
// the rectangle and fail the comparison.
std::vector<std::uint8_t> RandomBuffer(const TransferRequest& r, std::mt19937& rng) {
  std::vector<std::uint8_t> buffer(4 * Rows(r) * RowBytes(r));
  for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
  return buffer;
}

TEST(MachineScreen, ExpandIndexedSetIndexedAndPixelAgree) {
  std::mt19937 rng(1);
  const Model model = RandomModel(rng);
  Machine machine;
  machine.SetIndexed(model.data());
  EXPECT_EQ(Screen(machine), model);
  // SetIndexed and ExpandIndexed could share a mistake that cancels out in the round trip above.
  // Pixel reads single places of the same screen by another way in.
  for (int i = 0; i < 2000; ++i) {
    const int x = static_cast<int>(rng() % kW), y = static_cast<int>(rng() % kH);
    ASSERT_EQ(machine.Pixel(x, y), model[y * kW + x]) << x << "," << y;
  }
  // Plane p holds bit p, the leftmost pixel in bit 7.
  Machine one;
  // Colour 5 sets planes 0 and 2, colour Ah planes 1 and 3. A row is 80 bytes, so pixel (9, 1) is
  // in byte 80 + 1, one place right of the leftmost bit: 40h.
  one.SetPixel(0, 0, 0x5);
  one.SetPixel(9, 1, 0xA);
  EXPECT_EQ(one.Plane(0)[0], 0x80);
  EXPECT_EQ(one.Plane(2)[0], 0x80);
  EXPECT_EQ(one.Plane(1)[80 + 1], 0x40);
  EXPECT_EQ(one.Plane(3)[80 + 1], 0x40);
  // The planes whose bit is 0 in the colour must stay clear; ORing the four bytes checks them
  // together.
  EXPECT_EQ(one.Plane(1)[0] | one.Plane(3)[0] | one.Plane(0)[81] | one.Plane(2)[81], 0);
  EXPECT_EQ(one.Pixel(-1, 0), 0);
  EXPECT_EQ(one.Pixel(0, kH), 0);
}

// Corner coordinates in the order Rect takes them, both corners inside the rectangle.
struct RectCase {
  int x1, y1, x2, y2;
};

// Inside, unaligned starts and ends, every edge crossed, wider than the screen, wholly outside.
const RectCase kRects[] = {
    {0, 0, 639, 0},      {0, 5, 639, 8},       {8, 3, 15, 3},       {3, 10, 3, 10},
    {1, 20, 8, 21},      {7, 30, 700, 30},     {5, 40, 100, 42},    {13, 50, 642, 51},
    {-1, 60, 10, 60},    {-7, 61, 0, 62},      {-8, 63, 7, 63},     {-9, 64, 30, 64},
    {-100, 70, 650, 71}, {630, 80, 660, 82},   {633, 90, 639, 91},  {639, 95, 646, 95},
    {100, -3, 120, 2},   {200, 397, 217, 405}, {-20, -20, 700, 410}, {640, 0, 700, 10},
    {-50, 0, -1, 10},    {0, 400, 639, 401},   {0, -5, 639, -1},    {320, 100, 959, 100},
    {0, 110, 636, 111},  {8, 120, 203, 120},   {0, 130, 700, 130},  {16, 140, 639, 141},
};

// The model is drawn pixel by pixel from the same buffer, and the whole screen is compared, so a
// pixel changed outside the rectangle fails just as a missing one does.
TEST(MachineBlocks, PutDrawsExactlyTheClippedRectangleAtAnyX) {
  std::mt19937 rng(2);
  for (const RectCase& c : kRects) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    const TransferRequest r = Rect(c.x1, c.y1, c.x2, c.y2);
    Model model = RandomModel(rng);
    // A new machine and a new random background for each rectangle keep one case from hiding the
    // mistakes of another.
    Machine machine;
    machine.SetIndexed(model.data());
    const auto buffer = RandomBuffer(r, rng);
    machine.PutBlock(r, buffer.data());
    for (int j = 0; j < Rows(r); ++j) {
      for (int i = 0; i < r.x2 - r.x1 + 1; ++i) {
        const int x = r.x1 + i, y = r.y1 + j;
        // Clipping drops pixels but does not shift the buffer: i and j count from the unclipped
        // corner. For x1 = -9 the screen column 0 takes buffer pixel 9, which is bit 6 of the
        // row's second byte.
        if (x >= 0 && x < kW && y >= 0 && y < kH) model[y * kW + x] = BufferPixel(buffer, r, i, j);
      }
    }
    EXPECT_EQ(Screen(machine), model);
  }
}

TEST(MachineBlocks, GetReadsTheRectangleWithZeroOutsideTheScreenAndInThePadding) {
  std::mt19937 rng(3);
  const Model model = RandomModel(rng);
  Machine machine;
  machine.SetIndexed(model.data());
  // One machine serves all rectangles, as the loop does nothing but read from it.
  for (const RectCase& c : kRects) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    const TransferRequest r = Rect(c.x1, c.y1, c.x2, c.y2);
    // The buffer starts as A5h, so a byte that GetBlock leaves alone shows up where zeros are
    // expected.
    std::vector<std::uint8_t> buffer(4 * Rows(r) * RowBytes(r), 0xA5);
    machine.GetBlock(r, buffer.data());
    const int width = r.x2 - r.x1 + 1;
    for (int j = 0; j < Rows(r); ++j) {
      // Runs to the end of the last byte, past the width, to cover the padding. A rectangle one
      // pixel wide has one byte per row, and its pixels 1 to 7 must read as 0.
      for (int i = 0; i < RowBytes(r) * 8; ++i) {
        const std::uint8_t want = i < width ? ModelAt(model, r.x1 + i, r.y1 + j) : 0;
        ASSERT_EQ(BufferPixel(buffer, r, i, j), want) << "pixel " << i << " of row " << j;
      }
    }
  }
}

TEST(MachineBlocks, PutThenGetRoundTripsAtEveryBitOffset) {
  std::mt19937 rng(4);
  Machine machine;
  for (int x1 = 0; x1 < 24; ++x1) {
    // No case may be clipped, or the pixels lost at the edge would read back as 0. The rightmost
    // end is 23 + 616 - 1 = 638, still on the screen, and the lowest row is 23 * 3 + 1 = 70.
    for (int width : {1, 7, 8, 9, 15, 16, 17, 64, 100, 616}) {
      SCOPED_TRACE(testing::Message() << "x1 " << x1 << " width " << width);
      const TransferRequest r = Rect(x1, x1 * 3, x1 + width - 1, x1 * 3 + 1);
      auto buffer = RandomBuffer(r, rng);
      if (width % 8 != 0) {  // the padding bits of each row read back as 0
        // Clears the unused low bits in the last byte of every row of every plane. For width 9 a
        // row has 2 bytes and the mask is FFh << 7 cut to a byte, 80h, which keeps the ninth pixel
        // alone.
        for (std::size_t row = 0; row < buffer.size() / RowBytes(r); ++row)
          buffer[row * RowBytes(r) + RowBytes(r) - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
      }
      machine.PutBlock(r, buffer.data());
      // A filler that differs from the zeros expected in the padding, so the comparison also
      // proves that GetBlock wrote those bits.
      std::vector<std::uint8_t> back(buffer.size(), 0x5A);
      machine.GetBlock(r, back.data());
      ASSERT_EQ(back, buffer);
    }
  }
}

TEST(MachineBlocks, SwappedCornersDoNothing) {
  std::mt19937 rng(5);
  const Model model = RandomModel(rng);
  Machine machine;
  machine.SetIndexed(model.data());
  const std::uint64_t generation = machine.Generation();
  std::vector<std::uint8_t> buffer(4096, 0x77);
  // The first rectangle has width 0, the second has no rows. These are the smallest swaps, the
  // ones an inclusive count gets wrong by one most easily.
  for (const TransferRequest& r : {Rect(10, 0, 9, 0), Rect(0, 10, 639, 9)}) {
    machine.PutBlock(r, buffer.data());
    machine.GetBlock(r, buffer.data());
  }
  EXPECT_EQ(Screen(machine), model);
  // The generation is compared as well as the picture: an empty put must not count as a change.
  EXPECT_EQ(machine.Generation(), generation);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(4096, 0x77));
}

// The top two bits of the select byte give the plane that is read, the low four bits are a mask of
// the planes written. 46h is 01 00 0110: read plane 1, write planes 1 and 2. C0h reads plane 3 and
// writes none.
TEST(MachineVram, PlaneSelectChoosesTheReadPlaneAndTheWrittenPlanes) {
  struct Case {
    std::uint8_t select;
    int readPlane;
    unsigned writeMask;
  };
  const Case cases[] = {
      {0x01, 0, 0x1}, {0x42, 1, 0x2}, {0x84, 2, 0x4}, {0xC8, 3, 0x8},
      {0x0F, 0, 0xF}, {0x81, 2, 0x1}, {0xC0, 3, 0x0}, {0x46, 1, 0x6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "select " << int{c.select});
    Machine machine;
    // Leaves 10h + p at offset 100 of plane p, so the byte read back later names the plane it came
    // from.
    for (int p = 0; p < 4; ++p) {  // tell the planes apart
      machine.SelectPlane(static_cast<std::uint8_t>(1 << p));
      const std::uint8_t fill[4] = {static_cast<std::uint8_t>(0x10 + p), 0, 0, 0};
      machine.WriteVram(100, fill, 4);
    }
    machine.SelectPlane(c.select);
    std::uint8_t got[4] = {};
    machine.ReadVram(100, got, 4);
    EXPECT_EQ(got[0], 0x10 + c.readPlane);
    const std::uint8_t data[3] = {0xDE, 0xAD, 0xBE};
    // Offset 500 is still 0 in every plane, so a plane outside the mask is seen by its zero. The
    // first and the last byte of the three are checked.
    machine.WriteVram(500, data, 3);
    for (int p = 0; p < 4; ++p) {
      const bool written = (c.writeMask >> p) & 1;
      EXPECT_EQ(machine.Plane(p)[500], written ? 0xDE : 0) << "plane " << p;
      EXPECT_EQ(machine.Plane(p)[502], written ? 0xBE : 0) << "plane " << p;
    }
  }
}

// A plane is 80 * 400 = 32000 bytes, offsets 0 to 31999. The steps build on each other: the moves
// at the end work on the bytes written at the start.
TEST(MachineVram, AccessesAreClippedToThePlane) {
  Machine machine;
  machine.SelectPlane(0x0F);
  std::vector<std::uint8_t> ones(20, 0xFF);
  // 20 bytes from 31990 would end at 32009, so the first 10 are written and the rest dropped.
  machine.WriteVram(31990, ones.data(), ones.size());
  // This write and the next begin past the plane. Neither may wrap round to the start, where the
  // check of offset 1 further down expects 0.
  machine.WriteVram(32000, ones.data(), ones.size());
  machine.WriteVram(65535, ones.data(), ones.size());
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(machine.Plane(p)[31989], 0);
    EXPECT_EQ(machine.Plane(p)[31990], 0xFF);
    EXPECT_EQ(machine.Plane(p)[31999], 0xFF);
  }
  std::vector<std::uint8_t> got(20, 0x33);
  machine.ReadVram(31990, got.data(), got.size());
  EXPECT_EQ(got[9], 0xFF);
  EXPECT_EQ(got[10], 0);  // past the plane reads as 0
  EXPECT_EQ(got[19], 0);
  // The select is still 0Fh, so this reads plane 0. One source byte is left at 31999, and a count
  // of 100 shrinks to 1 even when moving backward.
  machine.MoveVram(0, 31999, 100, true);    // clipped to the plane's last byte
  EXPECT_EQ(machine.Plane(0)[0], 0xFF);
  EXPECT_EQ(machine.Plane(0)[1], 0);
  // The source is FFh followed by zeros, and the target held FFh throughout, so the zeros at 31996
  // to 31999 show that all five bytes were copied.
  machine.MoveVram(31995, 0, 100, false);   // clipped to the five bytes left
  EXPECT_EQ(machine.Plane(0)[31995], 0xFF);
  EXPECT_EQ(machine.Plane(0)[31996], 0);
  EXPECT_EQ(machine.Plane(0)[31999], 0);
  // There is nothing to compare; the call has to return without touching memory outside the plane.
  machine.MoveVram(40000, 0, 10, false);    // wholly outside: nothing
}

TEST(MachineVram, MoveBehavesLikeAByteByByteStringMove) {
  // to and from are the lowest offsets of the two blocks in both directions; backward changes just
  // the order in which the bytes are copied. want is the first ten bytes of the plane afterwards.
  struct Case {
    std::uint16_t to, from;
    std::size_t count;
    bool backward;
    std::vector<std::uint8_t> want;
  };
  // The order shows where the blocks overlap. Moving 6 bytes from 0 to 2 forward, offset 2
  // receives 1 and offset 3 receives 2 before they are read themselves, so the pair 1, 2 repeats.
  // A plain overlap-aware copy would keep 1 to 6 and fail this case.
  const Case cases[] = {
      // Toward the end, first byte first, overlapping: the first bytes repeat.
      {2, 0, 6, false, {1, 2, 1, 2, 1, 2, 1, 2, 9, 10}},
      // The same move last byte first copies the block whole.
      {2, 0, 6, true, {1, 2, 1, 2, 3, 4, 5, 6, 9, 10}},
      // Toward the start, first byte first: a whole copy.
      {0, 2, 6, false, {3, 4, 5, 6, 7, 8, 7, 8, 9, 10}},
      // Toward the start, last byte first, overlapping: the last bytes repeat.
      {0, 2, 6, true, {7, 8, 7, 8, 7, 8, 7, 8, 9, 10}},
      // No overlap and no move.
      {6, 0, 3, false, {1, 2, 3, 4, 5, 6, 1, 2, 3, 10}},
      {3, 3, 5, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.to << " <- " << c.from << " x" << c.count
                                    << (c.backward ? " backward" : " forward"));
    Machine machine;
    // 84h reads and writes plane 2, which lets the last check of the loop see whether another
    // plane was touched.
    machine.SelectPlane(0x84);
    const std::uint8_t start[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    machine.WriteVram(0, start, 10);
    machine.MoveVram(c.to, c.from, c.count, c.backward);
    std::vector<std::uint8_t> got(10);
    machine.ReadVram(0, got.data(), 10);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(machine.Plane(0)[0] | machine.Plane(1)[0] | machine.Plane(3)[0], 0);
  }
}

TEST(MachineVram, MoveReadsTheReadPlaneAndWritesEveryWrittenPlane) {
  Machine machine;
  const std::uint8_t start[6] = {1, 2, 3, 4, 5, 6};
  machine.SelectPlane(0x01);
  machine.WriteVram(0, start, 6);
  // Read plane 0, write planes 0 and 1: plane 1 gets what plane 0's own move wrote.
  machine.SelectPlane(0x03);
  // Byte 0 goes to offset 1, is read again from there and goes on to offset 2, so plane 0 ends as
  // 1, 1, 1, 1, 1, 6.
  machine.MoveVram(1, 0, 4, false);
  const std::uint8_t want0[6] = {1, 1, 1, 1, 1, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(machine.Plane(0)[i], want0[i]) << i;
  // Plane 1 sees the same bytes as they are read one by one. Had it been given the source as it
  // stood before the move, it would hold 1, 2, 3, 4.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(machine.Plane(1)[i], 1) << i;
  // Read plane 0, write plane 3 only: a plain copy, plane 0 untouched.
  machine.SelectPlane(0x08);
  // The read plane is not among the written ones here, so the source cannot change during the
  // move.
  machine.MoveVram(100, 0, 6, false);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(machine.Plane(3)[100 + i], want0[i]) << i;
  EXPECT_EQ(machine.Plane(0)[100], 0);
}

TEST(MachineScroll, MovesTheContentAndClearsTheUncoveredStrip) {
  // Pairs of rows and pixels: whole bytes, odd distances, both at once, 399 rows or 639 pixels,
  // which leave one row or column of the old picture, and distances that leave nothing of it.
  const std::pair<int, int> cases[] = {
      {16, 0}, {-16, 0}, {0, 16}, {0, -16}, {1, 0},   {0, 1},    {0, -1},    {3, 5},
      {-7, -13}, {5, -9}, {399, 0}, {0, 639}, {400, 0}, {0, -640}, {1000, -2000},
  };
  std::mt19937 rng(6);
  for (const auto& [rows, pixels] : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << rows << " pixels " << pixels);
    const Model model = RandomModel(rng);
    Machine machine;
    machine.SetIndexed(model.data());
    machine.ScrollScreen(static_cast<std::int16_t>(rows), static_cast<std::int16_t>(pixels));
    Model want(Machine::kScreenPixels);
    // A positive distance moves the picture up or left. With rows = 16, row 0 shows old row 16,
    // and rows 384 to 399 ask for old rows 400 and up, which ModelAt answers with 0.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) want[y * kW + x] = ModelAt(model, x + pixels, y + rows);
    EXPECT_EQ(Screen(machine), want);
  }
}

// The direct copy of video memory, row by row and plane by plane, shows the same picture as the
// scroll service, apart from the uncovered strip.
TEST(MachineScroll, DirectRowCopiesMatchTheScrollService) {
  std::mt19937 rng(7);
  const Model model = RandomModel(rng);
  // Rows are copied from firstRow to lastRow inclusive in steps of step; the two offsets are in
  // bytes from the start of the row being written, and count is the bytes per row.
  struct Case {
    int rows, pixels;
    bool backward;
    int firstRow, lastRow, step;
    int toOffset, fromOffset, count;
  };
  // Each order reads a byte before it is overwritten. Moving up starts at the top, moving down at
  // row 399, because row r takes row r - 16. Sideways moves overlap within the row, so right needs
  // the backward copy. 16 pixels are 2 bytes, which leaves 78 to move.
  const Case cases[] = {
      {16, 0, false, 0, 383, 1, 0, 16 * 80, 80},     // up
      {-16, 0, true, 399, 16, -1, 0, -16 * 80, 80},  // down
      {0, 16, false, 0, 399, 1, 0, 2, 78},           // left
      {0, -16, true, 399, 0, -1, 2, 0, 78},          // right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << c.rows << " pixels " << c.pixels);
    Machine direct, service;
    direct.SetIndexed(model.data());
    service.SetIndexed(model.data());
    // Ending at lastRow + step serves both directions: the downward scroll writes rows 399 to 16
    // and stops when r is 15.
    for (int r = c.firstRow; r != c.lastRow + c.step; r += c.step) {
      for (int p = 0; p < 4; ++p) {
        // Reads and writes the same plane: p = 2 gives 80h + 4 = 84h.
        direct.SelectPlane(static_cast<std::uint8_t>(p * 0x40 + (1 << p)));
        direct.MoveVram(static_cast<std::uint16_t>(r * 80 + c.toOffset),
                        static_cast<std::uint16_t>(r * 80 + c.fromOffset),
                        static_cast<std::size_t>(c.count), c.backward);
      }
    }
    service.ScrollScreen(static_cast<std::int16_t>(c.rows), static_cast<std::int16_t>(c.pixels));
    const Model a = Screen(direct), b = Screen(service);
    for (int y = 0; y < kH; ++y) {
      // The direct copy leaves old bytes in the strip while the service clears it, so that strip
      // is left out of the comparison, rows here and columns below.
      const int from = y + c.rows;
      if (from < 0 || from >= kH) continue;  // the uncovered rows
      for (int x = 0; x < kW; ++x) {
        if (x + c.pixels < 0 || x + c.pixels >= kW) continue;  // the uncovered columns
        ASSERT_EQ(a[y * kW + x], b[y * kW + x]) << x << "," << y;
      }
    }
  }
}

TEST(MachineScreen, SetScreenSizeKeepsThePictureAndClearScreenClearsIt) {
  std::mt19937 rng(8);
  const Model model = RandomModel(rng);
  Machine machine;
  machine.SetIndexed(model.data());
  // Sets the size the screen already has; the picture must survive it.
  machine.SetScreenSize(640, 400);
  EXPECT_EQ(Screen(machine), model);
  machine.ClearScreen();
  EXPECT_EQ(Screen(machine), Model(Machine::kScreenPixels, 0));
}

TEST(MachinePorts, PaletteReadsBackAsBlueRedGreen) {
  Machine machine;
  for (int e = 0; e < 16; ++e) {
    PaletteRequest request;
    request.entry = static_cast<std::uint16_t>(e);
    // Every entry and channel gets a value of its own, up to F3h for entry 15, so exchanged
    // channels or entries cannot go unnoticed.
    request.red = static_cast<std::uint8_t>(0x10 * e + 1);
    request.green = static_cast<std::uint8_t>(0x10 * e + 2);
    request.blue = static_cast<std::uint8_t>(0x10 * e + 3);
    machine.SetPaletteEntry(request);
  }
  // 17 lands on entry 1. Green and blue are left at their defaults and are expected as 0 below, so
  // the request replaces the whole entry and not just red.
  PaletteRequest wrapped;  // entry numbers count modulo 16
  wrapped.entry = 17;
  wrapped.red = 0xAB;
  machine.SetPaletteEntry(wrapped);
  for (int e = 0; e < 16; ++e) {
    // The number port picks the entry that the three colour ports then read, so it has to be
    // written first.
    machine.OutPort(port::kPaletteNumber, static_cast<std::uint8_t>(e));
    const std::uint8_t blue = machine.InPort(port::kPaletteBlue);
    const std::uint8_t red = machine.InPort(port::kPaletteRed);
    const std::uint8_t green = machine.InPort(port::kPaletteGreen);
    if (e == 1) {
      EXPECT_EQ(red, 0xAB);
      EXPECT_EQ(green, 0);
      EXPECT_EQ(blue, 0);
    } else {
      EXPECT_EQ(red, 0x10 * e + 1) << e;
      EXPECT_EQ(green, 0x10 * e + 2) << e;
      EXPECT_EQ(blue, 0x10 * e + 3) << e;
    }
    EXPECT_EQ(machine.PaletteEntry(e).blue, blue);
  }
}

// A host that records each poll and acts inside it, by queueing a character, pressing a key or
// moving the clock. This shows whether the machine polls before it looks at its own state.
class FakeHost : public MachineHost {
 public:
  std::uint64_t NowTicks() override { return ticks; }
  void OnCharacterPoll(Machine& machine, bool waiting) override {
    characterPolls.push_back(waiting);
    // Clearing the field after use feeds the character once; otherwise every later poll would
    // queue another.
    if (feedOnPoll != 0) {
      machine.QueueCharacter(feedOnPoll);
      feedOnPoll = 0;
    }
  }
  void OnMatrixPoll(Machine& machine) override {
    ++matrixPolls;
    machine.SetKeyDown(key_code::kDown, true);
  }
  // The clock jumps during the poll, so a machine that read the time beforehand would work with
  // the old value.
  void OnRetracePoll(Machine&) override {
    ++retracePolls;
    ticks = nextTicks;
  }

  // NowTicks returns ticks; nextTicks replaces it at the next retrace poll.
  std::uint64_t ticks = 0, nextTicks = 0;
  // The waiting flag of every character poll, in call order.
  std::vector<bool> characterPolls;
  std::uint8_t feedOnPoll = 0;
  int matrixPolls = 0, retracePolls = 0;
};

TEST(MachinePorts, RetraceBitFollowsTheHostClockReadAfterThePoll) {
  // The expected bits are those of a signal that is 1 for the first 80 ticks of every 1000.
  // 60,000,040 leaves 40 and so gives 1, which also covers a large clock value.
  const std::pair<std::uint64_t, int> cases[] = {
      {0, 1}, {79, 1}, {80, 0}, {500, 0}, {999, 0}, {1000, 1}, {1079, 1}, {1080, 0}, {60'000'040, 1},
  };
  FakeHost host;
  Machine machine;
  machine.SetHost(&host);
  int polls = 0;
  for (const auto& [ticks, bit] : cases) {
    // 12345 leaves 345 in its period, where the bit is 0, so using this old time would fail the
    // cases that expect 1.
    host.ticks = 12345;  // stale: the poll sets the time the machine must use
    host.nextTicks = ticks;
    EXPECT_EQ(machine.InPort(port::kDisplayStatus) & 1, bit) << ticks;
    EXPECT_EQ(host.retracePolls, ++polls);
  }
}

TEST(MachinePorts, WithoutAHostARetraceWaitEnds) {
  Machine machine;
  // Counted across both loops. The limit turns a bit that is stuck into a failed expectation
  // instead of an endless test.
  int reads = 0;
  while ((machine.InPort(port::kDisplayStatus) & 1) == 1 && reads < 100000) ++reads;  // leave it
  while ((machine.InPort(port::kDisplayStatus) & 1) == 0 && reads < 100000) ++reads;  // next one
  EXPECT_LT(reads, 100000);
}

TEST(MachineKeys, MatrixBitsFollowKeyCodes) {
  struct Case {
    std::uint8_t code;
    int byte, bit;
  };
  // A key's byte is its code / 8 and its bit the code % 8: 7Fh is byte 15, bit 7.
  const Case cases[] = {{key_code::kEsc, 0, 1},  {key_code::kUp, 9, 5},    {key_code::kDown, 10, 0},
                        {key_code::kLeft, 9, 7}, {key_code::kRight, 10, 1}, {0x00, 0, 0},
                        {0x7F, 15, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << int{c.code});
    Machine machine;
    // 4Eh is bit 6 of byte 9, between the bits of Up and Left, so a release that cleared the whole
    // byte would be caught.
    machine.SetKeyDown(0x4E, true);  // a neighbour that must stay held
    machine.SetKeyDown(c.code, true);
    EXPECT_TRUE(machine.KeyDown(c.code));
    std::uint8_t matrix[16];
    machine.ReadKeyMatrix(matrix);
    EXPECT_TRUE((matrix[c.byte] >> c.bit) & 1);
    machine.SetKeyDown(c.code, false);
    machine.ReadKeyMatrix(matrix);
    EXPECT_FALSE((matrix[c.byte] >> c.bit) & 1);
    EXPECT_FALSE(machine.KeyDown(c.code));
    std::uint8_t want[16] = {};
    want[9] = 0x40;  // 4Eh
    EXPECT_EQ(std::memcmp(matrix, want, 16), 0);
  }
}

TEST(MachineKeys, MatrixReadPollsTheHostFirst) {
  FakeHost host;
  Machine machine;
  machine.SetHost(&host);
  std::uint8_t matrix[16] = {};
  machine.ReadKeyMatrix(matrix);
  EXPECT_EQ(host.matrixPolls, 1);
  // The fake host presses Down during the poll, which is byte 10, bit 0. Seeing it in this same
  // read proves that the poll came before the copy.
  EXPECT_EQ(matrix[10] & 1, 1);  // the key the host pressed during the poll
}

TEST(MachineKeys, CharactersComeOutInOrderEachOnce) {
  FakeHost host;
  Machine machine;
  machine.SetHost(&host);
  for (int c : {int{'B'}, 0x1E, 0x0D}) machine.QueueCharacter(static_cast<std::uint8_t>(c));
  std::vector<std::uint8_t> got;
  std::uint8_t c = 0;
  while (machine.ReadKeyNoWait(c)) got.push_back(c);
  EXPECT_EQ(got, (std::vector<std::uint8_t>{'B', 0x1E, 0x0D}));
  // Three reads succeed and the fourth ends the loop, and each polls the host once. The flag tells
  // whether a character was queued before that read took it, hence true for the last one too.
  EXPECT_EQ(host.characterPolls, (std::vector<bool>{true, true, true, false}));
  // A character the host queues during the poll is answered at once.
  host.feedOnPoll = 'q';
  ASSERT_TRUE(machine.ReadKeyNoWait(c));
  EXPECT_EQ(c, 'q');
  EXPECT_FALSE(machine.CharacterWaiting());
}

TEST(MachineInfo, BlockHoldsScrollByteAndScreenKind) {
  // 51h is the value a new machine reports without being told; 40h is set by the call.
  for (std::uint8_t byte0 : {std::uint8_t{0x51}, std::uint8_t{0x40}}) {
    Machine machine;
    if (byte0 != 0x51) machine.SetMachineInfoByte0(byte0);
    // The eight extra bytes are a guard: their EEh must survive.
    std::vector<std::uint8_t> block(kMachineInfoBytes + 8, 0xEE);
    machine.ReadMachineInfo(block.data());
    std::vector<std::uint8_t> want(kMachineInfoBytes, 0);
    want[0] = byte0;
    want[3] = 1;
    want.resize(kMachineInfoBytes + 8, 0xEE);  // nothing past the block is written
    EXPECT_EQ(block, want);
  }
}

TEST(MachineMisc, DisplaySwitchAndTransferWord) {
  Machine machine;
  EXPECT_EQ(machine.QueryDisplaySwitch(), 0);
  machine.SetDisplaySwitch(1);
  EXPECT_EQ(machine.QueryDisplaySwitch(), 1);
  EXPECT_EQ(machine.QueryTransferWord(), Machine::kTransferWord);
}

TEST(MachineMisc, DefaultPaletteIsThePiFormats) {
  const Palette& palette = kDefaultPalette;
  // Bit 1 of the colour number sets the first byte, bit 2 the second and bit 0 the third; bit 3
  // raises 70h to F0h. Colour 8 has none of the lower bits and is black again.
  const std::uint8_t want[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0x70}, {0x70, 0x00, 0x00}, {0x70, 0x00, 0x70},
      {0x00, 0x70, 0x00}, {0x00, 0x70, 0x70}, {0x70, 0x70, 0x00}, {0x70, 0x70, 0x70},
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xF0}, {0xF0, 0x00, 0x00}, {0xF0, 0x00, 0xF0},
      {0x00, 0xF0, 0x00}, {0x00, 0xF0, 0xF0}, {0xF0, 0xF0, 0x00}, {0xF0, 0xF0, 0xF0},
  };
  for (int c = 0; c < 16; ++c) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(palette[3 * c + k], want[c][k]) << c;
  }
}

TEST(MachineChanges, OnlyRealChangesCount) {
  Machine machine;
  EXPECT_FALSE(machine.Changed());
  std::uint64_t generation = machine.Generation();
  // Judges everything done since the previous call, by the generation and by the flag, which must
  // agree. It then takes the new generation as its base and clears the flag, so each step stands
  // alone.
  auto expectChange = [&](bool changed, const char* what) {
    EXPECT_EQ(machine.Generation() != generation, changed) << what;
    EXPECT_EQ(machine.Changed(), changed) << what;
    generation = machine.Generation();
    machine.ClearChanged();
  };
  // Black on black changes nothing.
  machine.ClearScreen();
  machine.ScrollScreen(16, 16);
  // One full row: 80 bytes in each of 4 planes.
  std::vector<std::uint8_t> zeros(320, 0);
  machine.PutBlock(Rect(0, 0, 639, 0), zeros.data());
  machine.SelectPlane(0x0F);
  machine.WriteVram(0, zeros.data(), 80);
  machine.MoveVram(0, 80, 80, false);
  machine.SetPixel(5, 5, 0);
  expectChange(false, "black on black");

  std::vector<std::uint8_t> ones(320, 0xFF);
  // 640 pixels wide, so a row still takes 80 bytes per plane, but it starts at 3 and its last
  // three pixels fall off the screen.
  machine.PutBlock(Rect(3, 0, 642, 0), ones.data());
  expectChange(true, "put");
  machine.PutBlock(Rect(3, 0, 642, 0), ones.data());
  expectChange(false, "same put again");
  machine.ScrollScreen(-1, 0);
  expectChange(true, "scroll");
  // Row 1 to row 2. The scroll just before moved the white line to row 1, so without it this would
  // copy black on black and count no change.
  machine.MoveVram(160, 80, 80, false);
  expectChange(true, "move");
  machine.WriteVram(1000, ones.data(), 1);
  expectChange(true, "write");
  machine.SetPixel(5, 5, 9);
  expectChange(true, "pixel");
  PaletteRequest request;
  request.entry = 3;
  request.green = 0x40;
  machine.SetPaletteEntry(request);
  expectChange(true, "palette");
  machine.SetPaletteEntry(request);
  expectChange(false, "same palette entry");
  // Writing back the registers just read must not count, as nothing differs.
  machine.SetPaletteRegisters(machine.PaletteRegisters());
  expectChange(false, "same registers");
  machine.ClearScreen();
  expectChange(true, "clear");
}

// Rows at a multiple of 8 are moved whole bytes at a time: a row that equals the screen changes
// nothing, and one bit different in any byte of any plane row is a change, drawn.
TEST(MachineChanges, AlignedPutSeesADifferenceInEveryByte) {
  std::mt19937 rng(6);
  const Model model = RandomModel(rng);
  // All start at a multiple of 8 and end on a byte boundary. The rows are 80, 13, 5, 5 and 2 bytes
  // long, so lengths that are not a power of two are covered too.
  for (const RectCase& c : {RectCase{0, 7, 639, 7}, RectCase{8, 9, 111, 9}, RectCase{16, 11, 55, 11},
                            RectCase{600, 12, 639, 13}, RectCase{320, 14, 335, 14}}) {
    const TransferRequest r = Rect(c.x1, c.y1, c.x2, c.y2);
    for (int at = 0; at < 4 * Rows(r) * RowBytes(r); ++at) {
      SCOPED_TRACE(testing::Message() << c.x1 << "-" << c.x2 << " byte " << at);
      Machine machine;
      machine.SetIndexed(model.data());
      std::vector<std::uint8_t> buffer(4 * Rows(r) * RowBytes(r));
      // Taking the block from the screen gives a buffer that equals it exactly, so the first put
      // must report nothing.
      machine.GetBlock(r, buffer.data());
      machine.ClearChanged();
      machine.PutBlock(r, buffer.data());
      ASSERT_FALSE(machine.Changed());
      // The flipped bit moves along with the byte number, so all eight bit positions get their
      // turn.
      buffer[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
      machine.PutBlock(r, buffer.data());
      ASSERT_TRUE(machine.Changed());
      std::vector<std::uint8_t> back(buffer.size());
      machine.GetBlock(r, back.data());
      ASSERT_EQ(back, buffer);
    }
  }
}

}  // namespace
}  // namespace rimo::platform
