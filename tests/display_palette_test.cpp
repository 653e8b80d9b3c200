// ProgramPalette, SetBrightness and WaitRetrace against the recording firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "codec/pi_format.h"
#include "display/palette.h"
#include "tests/display_fake_firmware.h"
#include "tests/support/case_names.h"

namespace rimo::display {
namespace {

using rimo::test::PrintTo;  // cases print as their names

using test::FakeFirmware;

using codec::kDefaultPalette;

// One row of the rounding rule: `shown` is component times brightness over 100, truncated, then
// limited to 255. So 171 at 149 gives 25479 / 100 = 254, while 172 at 149 gives 25628 / 100 = 256
// and is held at 255.
struct ScaleCase {
  std::uint8_t component;
  std::uint8_t brightness;
  std::uint8_t shown;
};

class Scaling : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Scaling, ComponentTimesBrightnessOverHundredTruncatedAndClamped) {
  const ScaleCase& c = GetParam();
  codec::WorkArea area(codec::kStoreParagraph);
  codec::DecoderLayout& d = area.Decoder();
  // Entry 9 holds the component in red, and other values in green and blue to show the order.
  d.palette[27] = c.component;
  d.palette[28] = 100;
  d.palette[29] = 1;
  d.brightness = c.brightness;
  FakeFirmware firmware;
  ProgramPalette(firmware, area);
  // Fatal, because the next line indexes entry 9 and a shorter list would be read out of bounds.
  ASSERT_EQ(firmware.paletteRequests.size(), 16u);
  const platform::PaletteRequest& entry = firmware.paletteRequests[9];
  EXPECT_EQ(entry.red, c.shown);
  EXPECT_EQ(entry.green, std::min(100 * c.brightness / 100, 255));
  // Blue is stored as 1, so it shows the truncation plainly: 0 at any brightness below 100, 1 from
  // 100 to 199, and 2 from 200 up.
  EXPECT_EQ(entry.blue, c.brightness / 100);
}

INSTANTIATE_TEST_SUITE_P(Examples, Scaling,
                         ::testing::Values(ScaleCase{112, 50, 56}, ScaleCase{240, 40, 96},
                                           ScaleCase{240, 33, 79}, ScaleCase{160, 150, 240},
                                           ScaleCase{240, 200, 255}, ScaleCase{255, 255, 255},
                                           ScaleCase{171, 149, 254}, ScaleCase{172, 149, 255},
                                           ScaleCase{240, 0, 0}, ScaleCase{123, 100, 123},
                                           ScaleCase{0xF0, 50, 0x78}, ScaleCase{0x70, 50, 0x38}));

TEST(ProgramPalette, SendsEveryEntryInOrderThroughWordSixAtFullBrightness) {
  codec::WorkArea area(codec::kStoreParagraph);
  codec::DecoderLayout& d = area.Decoder();
  std::memcpy(d.palette, kDefaultPalette.data(), kDefaultPalette.size());
  d.brightness = 100;
  // The work area's request block carries every entry; its fourth byte is never written.
  d.paletteRequest = platform::PaletteRequest{0, 99, 0xA5, 1, 2, 3};
  FakeFirmware firmware;
  ProgramPalette(firmware, area);
  ASSERT_EQ(firmware.paletteRequests.size(), 16u);
  // The block in the work area still holds the last request sent, entry 15, whose red is palette
  // byte 3 x 15 = 45.
  EXPECT_EQ(d.paletteRequest.kind, 6);
  EXPECT_EQ(d.paletteRequest.entry, 15);
  EXPECT_EQ(d.paletteRequest.red, kDefaultPalette[45]);
  for (int n = 0; n < 16; ++n) {
    const platform::PaletteRequest& entry = firmware.paletteRequests[n];
    EXPECT_EQ(entry.kind, 6);
    EXPECT_EQ(entry.entry, n);
    // The value seeded before the call must turn up in each recorded request. A request built from
    // scratch for each entry would lose it.
    EXPECT_EQ(entry.reserved, 0xA5);
    // In the default palette a component is either off or at the one level of its half: 0x70 for
    // entries 0 to 7, 0xF0 for 8 to 15.
    const std::uint8_t full = n >= 8 ? 0xF0 : 0x70;
    for (std::uint8_t component : {entry.red, entry.green, entry.blue}) {
      EXPECT_TRUE(component == 0 || component == full) << "entry " << n;
    }
    EXPECT_EQ(entry.red, kDefaultPalette[3 * n]);
    EXPECT_EQ(entry.green, kDefaultPalette[3 * n + 1]);
    EXPECT_EQ(entry.blue, kDefaultPalette[3 * n + 2]);
  }
}

TEST(SetBrightness, ZeroBlacksOutAndHundredRestoresTheStoredColours) {
  codec::WorkArea area(codec::kStoreParagraph);
  codec::DecoderLayout& d = area.Decoder();
  std::memcpy(d.palette, kDefaultPalette.data(), kDefaultPalette.size());
  // The second member tells SetBrightness that a palette has been read; with false there the call
  // sends nothing, as the next test shows.
  codec::DecodeContext context{&area, true};
  FakeFirmware firmware;
  SetBrightness(firmware, context, 0);
  EXPECT_EQ(d.brightness, 0);
  ASSERT_EQ(firmware.paletteRequests.size(), 16u);
  for (const auto& entry : firmware.paletteRequests) {
    // The OR of the three is zero just when each of them is zero.
    EXPECT_EQ(entry.red | entry.green | entry.blue, 0);
  }
  // The scaling may not be written back to the stored palette. If it were, brightness 0 would wipe
  // the colours and the later call with 100 would have nothing to restore.
  EXPECT_EQ(std::memcmp(d.palette, kDefaultPalette.data(), kDefaultPalette.size()), 0);
  // The fake keeps adding to its list, so it is emptied to let the next count cover the second
  // call alone.
  firmware.paletteRequests.clear();
  SetBrightness(firmware, context, 100);
  ASSERT_EQ(firmware.paletteRequests.size(), 16u);
  EXPECT_EQ(firmware.paletteRequests[15].red, 0xF0);
  EXPECT_EQ(firmware.paletteRequests[1].blue, 0x70);
}

TEST(SetBrightness, DoesNothingBeforeADecodeHasReadAPalette) {
  FakeFirmware firmware;
  codec::DecodeContext none;
  SetBrightness(firmware, none, 40);
  EXPECT_TRUE(firmware.paletteRequests.empty());

  codec::WorkArea area(codec::kStoreParagraph);
  area.Decoder().brightness = 100;
  codec::DecodeContext unread{&area, false};
  SetBrightness(firmware, unread, 40);
  EXPECT_TRUE(firmware.paletteRequests.empty());
  // Even the stored brightness stays at 100: the refused call leaves no trace of the 40 for a
  // later decode to pick up.
  EXPECT_EQ(area.Decoder().brightness, 100);
}

struct RetraceCase {
  const char* name;
  std::vector<std::uint8_t> status;  // the port's bit 0, read after read
  int reads;                          // reads until the wait returns
};

class WaitRetraceCases : public ::testing::TestWithParam<RetraceCase> {};

TEST_P(WaitRetraceCases, EndsAtTheStartOfARetrace) {
  const RetraceCase& c = GetParam();
  FakeFirmware firmware;
  // The script is handed out one value per status read, so the read count tells exactly where the
  // wait stopped.
  firmware.retraceScript.assign(c.status.begin(), c.status.end());
  WaitRetrace(firmware);
  EXPECT_EQ(firmware.retraceReads, c.reads);
}

// A wait begun inside a retrace must let it end and catch the next one: in the first case reads 1
// to 3 see it set, 4 to 6 see it clear, and read 7 sees the new start. Begun between retraces, the
// first set bit is enough. 0xFE counts as clear because its bit 0 is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitRetraceCases,
    ::testing::Values(RetraceCase{"DuringARetrace", {1, 1, 1, 0, 0, 0, 1, 1}, 7},
                      RetraceCase{"BetweenRetraces", {0, 0, 1, 1}, 3},
                      RetraceCase{"OtherBitsIgnored", {0xFE, 0xFF, 0xFF}, 2},
                      RetraceCase{"RetraceEndingNow", {1, 0, 1}, 3}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rimo::display
