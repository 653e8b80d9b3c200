#include "display/keyboard.h"

namespace rimo::display {
namespace {

constexpr int kMatrixBytes = 16;
constexpr int kKeyCodes = kMatrixBytes * 8;

}  // namespace

std::uint8_t ReadKeyNoWait(platform::Firmware& firmware) {
  std::uint8_t character = 0;
  return firmware.ReadKeyNoWait(character) ? character : 0;
}

std::uint8_t IsKeyDown(platform::Firmware& firmware, std::uint8_t keyCode) {
  std::uint8_t matrix[kMatrixBytes] = {};
  firmware.ReadKeyMatrix(matrix);
  if (keyCode >= kKeyCodes) return 0;  // no such key in the matrix
  return matrix[keyCode / 8] & static_cast<std::uint8_t>(1u << (keyCode % 8));
}

std::uint8_t WaitKey(platform::Firmware& firmware) {
  // The host paces a poll that finds nothing, so this loop does not burn the processor.
  for (;;) {
    if (const std::uint8_t character = ReadKeyNoWait(firmware); character != 0) return character;
  }
}

void ClearScreen(platform::Firmware& firmware) { firmware.ClearScreen(); }

}  // namespace rimo::display
