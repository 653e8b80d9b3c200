// ReadKeyNoWait, IsKeyDown, WaitKey and ClearScreen against the recording firmware.
#include <gtest/gtest.h>

#include <ostream>

#include "display/keyboard.h"
#include "tests/display_fake_firmware.h"
#include "tests/support/case_names.h"

namespace rimo::display {
namespace {

using rimo::test::PrintTo;  // cases print as their names

using test::FakeFirmware;

// `byte` and `bit` are written out by hand, so the cases do not repeat the arithmetic they check:
// code 0x4D is 77, and 77 = 9 x 8 + 5 gives byte 9, bit 5.
struct MatrixCase {
  const char* name;
  std::uint8_t code;
  int byte;
  int bit;
};

class KeyMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(KeyMatrix, TestsBitCodeMod8OfByteCodeDiv8Only) {
  const MatrixCase& c = GetParam();
  FakeFirmware firmware;
  firmware.keyMatrix[c.byte] = static_cast<std::uint8_t>(1 << c.bit);
  // Two opposite matrices are needed: with the key alone held, a lookup of the wrong bit reads 0
  // here, and with all but the key held, a test of too many bits reads nonzero below.
  EXPECT_NE(IsKeyDown(firmware, c.code), 0);
  // Every other bit of the matrix held, this one not.
  firmware.keyMatrix.fill(0xFF);
  firmware.keyMatrix[c.byte] = static_cast<std::uint8_t>(~(1 << c.bit));
  EXPECT_EQ(IsKeyDown(firmware, c.code), 0);
  EXPECT_EQ(firmware.matrixReads, 2);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyMatrix,
                         ::testing::Values(MatrixCase{"Up", 0x4D, 9, 5},
                                           MatrixCase{"Esc", 0x01, 0, 1},
                                           MatrixCase{"Down", 0x50, 10, 0},
                                           MatrixCase{"Left", 0x4F, 9, 7},
                                           MatrixCase{"Right", 0x51, 10, 1},
                                           MatrixCase{"Last", 0x7F, 15, 7}),
                         [](const auto& info) { return info.param.name; });

TEST(IsKeyDown, ReadsAFreshMatrixEveryCallAndTakesNoCharacter) {
  FakeFirmware firmware;
  std::array<std::uint8_t, 16> held{};
  // Bit 5 of byte 9 is code 0x4D, so the three scripted matrices read held, released, held; a
  // matrix kept from an earlier call would give a wrong answer at the second.
  held[9] = 0x20;
  firmware.matrixScript = {held, {}, held};
  firmware.keyPolls = {std::uint8_t{0x1E}};
  EXPECT_NE(IsKeyDown(firmware, 0x4D), 0);
  EXPECT_EQ(IsKeyDown(firmware, 0x4D), 0);
  EXPECT_NE(IsKeyDown(firmware, 0x4D), 0);
  EXPECT_EQ(firmware.matrixReads, 3);
  EXPECT_EQ(firmware.characterPolls, 0);
  // The queued 0x1E must still be there for a later character read.
  EXPECT_EQ(firmware.keyPolls.size(), 1u);
}

TEST(IsKeyDown, CodesPastTheMatrixAreNeverHeld) {
  FakeFirmware firmware;
  firmware.keyMatrix.fill(0xFF);
  // 0x80 / 8 is 16, one past the last of the sixteen bytes. With every bit set, a code cut down to
  // seven bits would wrongly count as held.
  EXPECT_EQ(IsKeyDown(firmware, 0x80), 0);
  EXPECT_EQ(IsKeyDown(firmware, 0xFF), 0);
}

TEST(ReadKeyNoWait, ReturnsZeroAtOnceWhenNoKeyIsWaiting) {
  FakeFirmware firmware;
  EXPECT_EQ(ReadKeyNoWait(firmware), 0);
  EXPECT_EQ(firmware.characterPolls, 1);
}

TEST(ReadKeyNoWait, TakesEachCharacterOnce) {
  FakeFirmware firmware;
  firmware.keyPolls = {std::uint8_t{'B'}, std::uint8_t{'d'}};
  EXPECT_EQ(ReadKeyNoWait(firmware), 'B');
  EXPECT_EQ(ReadKeyNoWait(firmware), 'd');
  // The queue is empty by now, so the third poll finds nothing instead of repeating the 'd'.
  EXPECT_EQ(ReadKeyNoWait(firmware), 0);
  EXPECT_EQ(firmware.characterPolls, 3);
}

TEST(WaitKey, ReturnsAWaitingCharacterAtOnce) {
  FakeFirmware firmware;
  firmware.keyPolls = {std::uint8_t{0x0D}};
  EXPECT_EQ(WaitKey(firmware), 0x0D);
  EXPECT_EQ(firmware.characterPolls, 1);
}

TEST(WaitKey, PollsUntilAKeyIsPressedAndPassesOverZeroCharacters) {
  FakeFirmware firmware;
  // An empty poll and a delivered character 0 are different entries, and both must keep the loop
  // going: four are passed over, the fifth gives 'x', and 'y' stays unread.
  firmware.keyPolls = {std::nullopt, std::nullopt, std::uint8_t{0}, std::nullopt,
                       std::uint8_t{'x'}, std::uint8_t{'y'}};
  EXPECT_EQ(WaitKey(firmware), 'x');
  EXPECT_EQ(firmware.characterPolls, 5);
  // A plain busy loop: no retrace wait, no look at the key matrix.
  EXPECT_EQ(firmware.retraceReads, 0);
  EXPECT_EQ(firmware.matrixReads, 0);
}

TEST(ClearScreen, ClearsTheGraphicsScreen) {
  FakeFirmware firmware;
  // The pixel is set first so that the 0 read afterwards can only come from the clear.
  firmware.SetPixel(3, 4, 9);
  ClearScreen(firmware);
  EXPECT_EQ(firmware.clears, 1);
  EXPECT_EQ(firmware.Pixel(3, 4), 0);
}

}  // namespace
}  // namespace rimo::display
