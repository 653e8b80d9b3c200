// Pi files through the real decoder onto the emulated screen and back through the real encoder:
// the screen shows the picture (scrolled to its last position when it is larger), and what the
// saver would capture decodes to the same pixels.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "display/pi/pi_decoder.h"
#include "display/pi/pi_encoder.h"
#include "display/pi/picture_io.h"
#include "display/line_transfer.h"
#include "display/scrolling.h"
#include "platform/machine/machine.h"
#include "tests/codec_test_support.h"
#include "tests/support/case_names.h"

namespace rimo::display {
namespace {

using rimo::test::PrintTo;  // cases print as their names

using platform::Machine;

std::uint8_t Colour(int x, int y) {
  return static_cast<std::uint8_t>((x / 3 + y * 5 + (x ^ y) / 16) % 16);
}

std::uint8_t PixelOrZero(const codec::Picture& picture, int x, int y) {
  if (x < 0 || x >= picture.width || y < 0 || y >= picture.height) return 0;
  return picture.pixels[std::size_t(y) * picture.width + x];
}

struct FileCase {
  const char* name;
  int width, height, x, y;
  std::uint8_t lineMode;  // bit 1: a 200-line picture
  bool stored;
};

class PiFilesOnTheScreen : public ::testing::TestWithParam<FileCase> {};

TEST_P(PiFilesOnTheScreen, DecodeScrollAndSaveAgain) {
  const FileCase& c = GetParam();
  const codec::Picture picture = codec::test::MakePicture(
      static_cast<std::uint16_t>(c.width), static_cast<std::uint16_t>(c.height), Colour);
  std::uint8_t palette[48];
  for (int i = 0; i < 48; ++i) palette[i] = static_cast<std::uint8_t>(i * 5);

  codec::WorkArea area;
  std::vector<std::uint8_t> file;
  codec::PictureSource pictureSource(picture);
  ASSERT_EQ(codec::PiEncodeMemory(area,
                                  {area.Paragraphs(), static_cast<std::int16_t>(c.x),
                                   static_cast<std::int16_t>(c.y), picture.width, picture.height,
                                   c.lineMode, palette, ""},
                                  pictureSource, file),
            0);

  Machine machine;
  ScreenSink sink(machine);
  codec::DecodeContext context;
  ASSERT_EQ(codec::PiDecodeMemory(context, file, area,
                                  {.memoryParagraphs = area.Paragraphs(),
                                   .optionMask = codec::optSetPalette | codec::optScreenSetup},
                                  sink),
            0);
  const codec::DecoderLayout& d = area.Decoder();
  EXPECT_EQ(d.imageX, c.x);
  EXPECT_EQ(d.imageY, c.y);
  ASSERT_EQ(bool(d.stateFlags & codec::flagStoreKept), c.stored);
  for (int n = 0; n < 16; ++n) {
    EXPECT_EQ(machine.PaletteEntry(n),
              (platform::Rgb{palette[3 * n], palette[3 * n + 1], palette[3 * n + 2]}));
  }

  // The screen: the picture at its place, lines doubled for a 200-line picture, stored or not;
  // with a store, after the initial scroll, the view at its last position, the picture still
  // at its place in the view.
  const int doubling = (c.lineMode & 2) ? 2 : 1;
  ScrollView view;
  Scroller scroller(machine, area, true);
  scroller.ComputeScrollRange(view);
  scroller.InitialScroll(view);
  auto expected = [&](int x, int y) {
    const int shown = view.row + y - c.y;
    if (shown < 0) return std::uint8_t{0};
    return PixelOrZero(picture, 16 * view.column + x - c.x, shown / doubling);
  };
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) ASSERT_EQ(machine.Pixel(x, y), expected(x, y)) << x << "," << y;
  }

  // The whole screen saved and decoded again gives what the screen shows.
  ScreenSource screenSource(machine);
  std::vector<std::uint8_t> saved;
  ASSERT_EQ(codec::PiEncodeMemory(area,
                                  {.memoryParagraphs = area.Paragraphs(),
                                   .width = 640,
                                   .height = 400,
                                   .palette = palette,
                                   .comment = ""},
                                  screenSource, saved),
            0);
  codec::Picture again;
  codec::PictureSink pictureSink(again);
  ASSERT_EQ(codec::PiDecodeMemory(context, saved, area, {area.Paragraphs(), 0, 0}, pictureSink),
            0);
  std::vector<std::uint8_t> screen(640 * 400);
  machine.ExpandIndexed(screen.data());
  EXPECT_EQ(again.pixels, screen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiFilesOnTheScreen,
    ::testing::Values(FileCase{"Screen", 640, 400, 0, 0, 0, true},
                      FileCase{"Small", 12, 5, 3, 10, 0, false},
                      FileCase{"Unaligned", 633, 400, 7, 0, 0, true},
                      FileCase{"JustUnstored", 633, 400, 6, 0, 0, false},
                      FileCase{"Wide", 1280, 400, 0, 0, 0, true},
                      FileCase{"Tall", 640, 800, 0, 0, 0, true},
                      FileCase{"NarrowTall", 100, 900, 0, 0, 0, true},
                      FileCase{"OddSizes", 651, 407, 0, 0, 0, true},
                      FileCase{"Lines200", 640, 200, 0, 0, 2, true},
                      FileCase{"Lines200Tall", 640, 300, 0, 0, 2, true},
                      FileCase{"Lines200Placed", 656, 250, 5, 12, 2, true},
                      FileCase{"PlacedWide", 656, 300, 0, 50, 0, true},
                      FileCase{"PlacedTall", 640, 420, 0, 50, 0, true},
                      FileCase{"Lines200Small", 320, 150, 16, 20, 2, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rimo::display
