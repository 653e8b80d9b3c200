// The planar conversions against a pixel-by-pixel reference: the portable, the SSE2 and (where
// the processor has it) the AVX2 forms give the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "display/planar.h"

namespace rimo::display::planar {
namespace {

// Plane p's byte of the eight colours (0..15) from `colours`, the first in bit 7.
std::uint8_t ReferencePlane(const std::uint8_t* colours, int count, int p) {
  // Starts at zero, so with fewer than eight colours the bits below the last pixel stay clear.
  std::uint8_t byte = 0;
  for (int i = 0; i < count; ++i) {
    // Bit p of a colour belongs to plane p. Colour 5 (binary 0101) as the first pixel sets 0x80 in
    // planes 0 and 2 and leaves planes 1 and 3 alone.
    if ((colours[i] >> p) & 1) byte |= static_cast<std::uint8_t>(0x80 >> i);
  }
  return byte;
}

// The same seed gives the same colours on every platform, since the standard fixes the output of
// mt19937, so a failing seed can be run again.
std::vector<std::uint8_t> RandomColours(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> colours(count);
  for (auto& c : colours) c = static_cast<std::uint8_t>(random() & 15);
  return colours;
}

// The packers take the colour in the high four bits of a pixel byte: colour 15 becomes 0xF0, and
// the low four bits are 0.
std::vector<std::uint8_t> TimesSixteen(const std::vector<std::uint8_t>& colours) {
  std::vector<std::uint8_t> high(colours.size());
  for (std::size_t i = 0; i < colours.size(); ++i) high[i] = static_cast<std::uint8_t>(colours[i] * 16);
  return high;
}

void ExpectGroup(const Group& group, const std::uint8_t* colours, int count) {
  for (int p = 0; p < kPlanes; ++p) {
    // A fatal failure here leaves this helper only; the calling test goes on with its next group.
    ASSERT_EQ(group.plane[p], ReferencePlane(colours, count, p)) << "plane " << p;
  }
}

TEST(Planar, QuadsOfEveryFormMatchTheReference) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    const std::vector<std::uint8_t> colours = RandomColours(32, seed);
    const std::vector<std::uint8_t> pixels = TimesSixteen(colours);
    std::vector<GroupQuad> quads = {PackHighColoursQuadPortable(pixels.data())};
#if defined(__SSE2__)
    // SSE2 is settled when the test is built, so it needs no check at run time.
    quads.push_back(PackHighColoursQuadSse2(pixels.data()));
#endif
#if defined(RIMO_PLANAR_AVX2)
    // Being built with the AVX2 form does not mean the processor can run it, hence the check
    // before the call.
    if (HasAvx2()) quads.push_back(PackHighColoursQuadAvx2(pixels.data()));
#endif
    for (const GroupQuad& quad : quads) {
      // A quad covers 32 pixels as four groups, and group k stands for colours 8k to 8k + 7.
      for (int k = 0; k < 4; ++k) ExpectGroup(GroupOf(quad, k), colours.data() + 8 * k, 8);
      for (int p = 0; p < kPlanes; ++p) {
        std::uint8_t row[4];
        // The same quad read the other way: one plane at a time, with the bytes of its four groups
        // side by side as a plane row needs them.
        StorePlaneOfQuad(quad, p, row);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(row[k], ReferencePlane(colours.data() + 8 * k, 8, p));
      }
    }
  }
}

TEST(Planar, PackLineVisitsEveryGroupOnceInOrder) {
  // Widths up to 80 give every remainder of a 32-pixel quad and of an 8-pixel group, with zero,
  // one and two whole quads in front.
  for (int width = 1; width <= 80; ++width) {
    const std::vector<std::uint8_t> colours = RandomColours(width, width);
    const std::vector<std::uint8_t> pixels = TimesSixteen(colours);
    std::vector<Group> groups;
    PackLineWith(
        PackQuadBaseline{}, pixels.data(), width,
        [&](int g, const GroupQuad& quad) {
          // The group index must equal the number of groups collected so far, which rules out a
          // gap, a repeat or a swap. A quad then adds four groups and the single-group callback
          // adds one.
          ASSERT_EQ(g, static_cast<int>(groups.size()));
          for (int k = 0; k < 4; ++k) groups.push_back(GroupOf(quad, k));
        },
        [&](int g, const Group& group) {
          ASSERT_EQ(g, static_cast<int>(groups.size()));
          groups.push_back(group);
        });
    ASSERT_EQ(static_cast<int>(groups.size()), GroupsFor(width)) << "width " << width;
    for (int g = 0; g < GroupsFor(width); ++g) {
      // The last group may be short. At width 33, group 4 starts at pixel 32 and holds the one
      // pixel left.
      ExpectGroup(groups[g], colours.data() + 8 * g, std::min(8, width - 8 * g));
    }
  }
}

#if defined(RIMO_PLANAR_AVX2)
// A whole line through the AVX2 packer gives the groups the build's own packer gives.
TEST(Planar, Avx2LinesMatchTheBaselineForm) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
  // The widths lie on and beside the steps of 8, 32 and 64 pixels, where a line passes from whole
  // quads to single groups and to a partial one, plus some full-length lines.
  for (int width : {1, 7, 8, 31, 32, 33, 63, 64, 65, 640, 1279, 1280}) {
    const std::vector<std::uint8_t> pixels = TimesSixteen(RandomColours(width, 1000 + width));
    auto collect = [&](auto pack) {
      // Prefilled so that a group one packer skips keeps its 0xEE bytes and differs from the other
      // packer's result.
      std::vector<std::uint8_t> bytes(4 * GroupsFor(width), 0xEE);
      PackLineWith(
          pack, pixels.data(), width,
          [&](int g, const GroupQuad& quad) {
            for (int k = 0; k < 4; ++k) {
              const Group group = GroupOf(quad, k);
              // Each group takes four bytes, one per plane, so group k of a quad that starts at
              // group g lands at 4 x (g + k).
              std::copy(group.plane, group.plane + 4, &bytes[4 * (g + k)]);
            }
          },
          [&](int g, const Group& group) { std::copy(group.plane, group.plane + 4, &bytes[4 * g]); });
      return bytes;
    };
    EXPECT_EQ(collect(PackQuadAvx2{}), collect(PackQuadBaseline{})) << "width " << width;
  }
}
#endif

// Group g's byte of plane p, from plane rows `stride` bytes apart, lands at 4g + p; nothing past
// the last group is written. Group counts around each step of sixteen and of eight.
TEST(Planar, InterleavedPlaneRowsOfEveryFormAreTheStoredGroups) {
  std::mt19937 random(7);
  for (int groups : {0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 79, 80, 81, 159, 160}) {
    // Rows are three bytes longer than the groups need, and those bytes are random too. A form
    // that took the rows as lying back to back would pick up wrong bytes.
    const int stride = groups + 3;
    std::vector<std::uint8_t> planes(kPlanes * stride);
    for (auto& b : planes) b = static_cast<std::uint8_t>(random());
    // The eight bytes after the last group are a guard. They are part of the comparison, so a wide
    // store that runs over the end fails; with 0 groups they are all there is.
    std::vector<std::uint8_t> want(kPlanes * groups + 8, 0xEE);
    for (int g = 0; g < groups; ++g) {
      // With 2 groups the stride is 5, so plane 2 of group 1 is read from byte 2 x 5 + 1 = 11 and
      // expected at 4 x 1 + 2 = 6.
      for (int p = 0; p < kPlanes; ++p) want[kPlanes * g + p] = planes[p * stride + g];
    }
    std::vector<std::uint8_t> portable(want.size(), 0xEE);
    InterleavePlaneRowsPortable(planes.data(), stride, groups, portable.data());
    EXPECT_EQ(portable, want) << groups << " groups";
#if defined(__SSE2__)
    std::vector<std::uint8_t> sse2(want.size(), 0xEE);
    InterleavePlaneRowsSse2(planes.data(), stride, groups, sse2.data());
    EXPECT_EQ(sse2, want) << groups << " groups";
#endif
  }
}

TEST(Planar, UnpackGivesEveryPixelItsFourBits) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    const std::vector<std::uint8_t> colours = RandomColours(8, seed);
    Group group;
    // The group comes from the reference and not from a packer, so a mistake shared by packing and
    // unpacking cannot cancel out.
    for (int p = 0; p < kPlanes; ++p) group.plane[p] = ReferencePlane(colours.data(), 8, p);
    std::uint8_t pixels[8];
    UnpackLowColours(group, pixels);
    EXPECT_TRUE(std::equal(pixels, pixels + 8, colours.begin()));
    for (int count = 1; count < 8; ++count) {
      // With `count` at most 7, the byte just after the pixels is still inside this array and
      // serves as the guard.
      std::uint8_t partial[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
      UnpackLowColoursPartial(group, partial, count);
      EXPECT_TRUE(std::equal(partial, partial + count, colours.begin()));
      EXPECT_EQ(partial[count], 0xEE) << "wrote past " << count << " pixels";
    }
  }
}

// The plane rows of whole groups of colours: row p holds plane p's byte of each group.
class PlaneRowsOf {
 public:
  // Whole groups only: the division drops colours beyond the last multiple of eight. Both callers'
  // needs are met by 64 colours, which make four rows of 8 bytes.
  explicit PlaneRowsOf(const std::vector<std::uint8_t>& colours)
      : groups_(static_cast<int>(colours.size()) / 8), bytes_(kPlanes * groups_) {
    for (int p = 0; p < kPlanes; ++p) {
      for (int k = 0; k < groups_; ++k) {
        bytes_[p * groups_ + k] = ReferencePlane(&colours[8 * k], 8, p);
      }
    }
  }
  // Points into this object's own bytes, so the object has to outlive the pointer.
  const std::uint8_t* Row(int p) const { return &bytes_[p * groups_]; }

 private:
  // Has to stay declared before `bytes_`: members are initialised in declaration order, and the
  // size of `bytes_` is computed from this one.
  int groups_;
  std::vector<std::uint8_t> bytes_;
};

// Four groups (and, with AVX2, eight at once) of every form: every pixel in order, nothing past.
TEST(Planar, UnpackedQuadsOfEveryFormMatchTheReference) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    const std::vector<std::uint8_t> colours = RandomColours(64, seed);
    const PlaneRowsOf rows(colours);
    const std::uint8_t* const planes[kPlanes] = {rows.Row(0), rows.Row(1), rows.Row(2),
                                                 rows.Row(3)};
    // The quad forms take the first four bytes of each row, thus the first 32 of the 64 colours;
    // the AVX2 form takes all eight bytes.
    const std::vector<std::uint8_t> quad(colours.begin(), colours.begin() + 32);
    std::vector<std::uint8_t> portable(32, 0xEE);
    UnpackLowColoursQuadPortable(planes, portable.data());
    EXPECT_EQ(portable, quad);
#if defined(__SSE2__)
    std::vector<std::uint8_t> sse2(32, 0xEE);
    UnpackLowColoursQuadSse2(planes, sse2.data());
    EXPECT_EQ(sse2, quad);
#endif
#if defined(RIMO_PLANAR_AVX2)
    if (HasAvx2()) {
      // One byte more than the 64 pixels, as the guard checked below.
      std::vector<std::uint8_t> octet(65, 0xEE);
      UnpackLowColoursOctetAvx2(planes, octet.data());
      EXPECT_EQ(std::vector<std::uint8_t>(octet.begin(), octet.begin() + 64), colours);
      EXPECT_EQ(octet[64], 0xEE);
    }
#endif
  }
}

TEST(Planar, ThePartialGroupKeepsItsLowBitsClear) {
  // Every pixel is colour 15, including those past `count`, so reading one pixel too many would
  // set a bit that must be clear.
  const std::uint8_t pixels[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
  for (int count = 1; count < 8; ++count) {
    const Group group = PackHighColoursPartial(pixels, count);
    // The top `count` bits are set in every plane: for 3 pixels 0xFF00 >> 3 is 0x1FE0, whose low
    // byte is 0xE0.
    for (int p = 0; p < kPlanes; ++p) EXPECT_EQ(group.plane[p], std::uint8_t(0xFF00 >> count));
  }
}

}  // namespace
}  // namespace rimo::display::planar
